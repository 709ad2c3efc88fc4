// The address space under Windows.
#include "io/os/address_space.h"

namespace brondel::io::os {

// A Windows thread reserves the stack size written in the program's header
// (1 MiB), and the process heap serves every thread: nothing to bound.
void boundThreadFootprint() {}

// Windows sets no per-process limit on the address space as ulimit -v does.
std::optional<std::uint64_t> addressSpaceLeft() { return std::nullopt; }

}  // namespace brondel::io::os
