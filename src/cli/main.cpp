// brondel: converts an ASCII stack into a binary stack for Tarkel.
#include <iostream>

#include "cli/driver.h"
#include "cli/memory_reserve.h"
#include "cli/signal_cleanup.h"
#include "io/standard_descriptors.h"

int main(int argc, char** argv) {
  const brondel::io::StandardDescriptors standard = brondel::io::reserveStandardDescriptors();
  brondel::installSignalCleanup();  // on the thread that writes the output
  if (!brondel::holdMemoryReserve()) return brondel::reportNoMemoryAtStart(argc, argv);
  return brondel::runDriver(argc, argv, std::cout, std::cerr, brondel::io::realSystemCalls(), standard);
}
