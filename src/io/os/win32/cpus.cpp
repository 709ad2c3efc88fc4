// Usable CPUs under Windows, processor groups included.
#include "io/os/cpus.h"

#include <windows.h>

#include <bit>

namespace brondel::io::os {

// A process not restricted to some CPUs may run on every processor group
// (all of them since Windows 11; earlier, on the groups its threads are
// put in); one restricted by an affinity mask has that mask's CPUs.
unsigned usableCpuCount() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) != 0 && process != 0 && process != system) {
    return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process)));
  }
  const DWORD all = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return all > 0 ? static_cast<unsigned>(all) : 1;
}

}  // namespace brondel::io::os
