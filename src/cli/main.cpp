// brondel: converts an ASCII stack into a binary stack for Tarkel.
#include <new>
#include <string>
#include <vector>

#include "cli/driver.h"
#include "cli/memory_reserve.h"
#include "io/os/address_space.h"
#include "io/os/interruption.h"
#include "io/os/standard_streams.h"

int main(int argc, char** argv) {
  namespace os = brondel::io::os;
  os::boundThreadFootprint();  // before any thread starts
  const os::StandardStreams standard = os::reserveStandardStreams();
  os::installInterruptCleanup();  // on the main thread, which cleans up
  if (!brondel::holdMemoryReserve()) return brondel::reportNoMemoryAtStart(argc, argv);
  std::vector<std::string> arguments;
  std::vector<const char*> pointers;
  try {
    arguments = os::programArguments(argc, argv);
    for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
  } catch (const std::bad_alloc&) {
    return brondel::reportNoMemoryAtStart(argc, argv);
  }
  return brondel::runDriver(static_cast<int>(pointers.size()), pointers.data(), os::textStream(), os::messageStream(),
                            brondel::io::realSystemCalls(), standard);
}
