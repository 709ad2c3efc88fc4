// brondel: converts an ASCII stack into a binary stack for Tarkel.
#include <iostream>

#include "cli/driver.h"
#include "io/standard_descriptors.h"

int main(int argc, char** argv) {
  const brondel::io::StandardDescriptors standard = brondel::io::reserveStandardDescriptors();
  return brondel::runDriver(argc, argv, std::cout, std::cerr, brondel::io::realSystemCalls(), standard);
}
