// Usable CPUs under POSIX.
#include "io/os/cpus.h"

#include <unistd.h>

#if defined(__linux__) && !defined(BRONDEL_PORTABLE_POSIX)
#include <sched.h>
#endif

namespace brondel::io::os {

// On Linux the CPUs in this process's affinity mask (taskset and container
// limits count); elsewhere, and with BRONDEL_PORTABLE_POSIX, the CPUs online.
unsigned usableCpuCount() {
#if defined(__linux__) && !defined(BRONDEL_PORTABLE_POSIX)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
#else
  const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
#endif
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

}  // namespace brondel::io::os
