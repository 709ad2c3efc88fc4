// How many CPUs this process may run on.
#pragma once

#include <sched.h>

namespace brondel {

// The CPUs in this process's affinity mask (taskset and container limits
// count); 1 when the system does not say.
inline unsigned usableCpuCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

}  // namespace brondel
