// How many CPUs this process may run on.
#pragma once

namespace brondel::io::os {

// The CPUs in the process's affinity (taskset and container limits count
// under Linux; every processor group under Windows), else the CPUs online.
// 1 when the system does not say.
unsigned usableCpuCount();

}  // namespace brondel::io::os
