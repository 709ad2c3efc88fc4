// The process's address space, where a limit on it (ulimit -v) is set:
// what is left of it, and what each thread reserves of it. Under such a
// limit the reservations, not the memory used, decide whether a run on
// several threads fits where a run on one does.
#pragma once

#include <cstdint>
#include <optional>

namespace brondel::io::os {

inline constexpr unsigned long kThreadStack = 512UL << 10;

// Once, before any thread starts: threads begin with a stack of at most
// kThreadStack bytes (none of brondel's, nor its libraries', needs more),
// and under a limit on the address space the allocator keeps one arena for
// every thread instead of reserving 64 MiB of address space for each.
void boundThreadFootprint();

// The address space the process may still map under its limit; nothing
// when no limit is set or the system does not say.
std::optional<std::uint64_t> addressSpaceLeft();

}  // namespace brondel::io::os
