// The address space under POSIX: thread stacks, allocator arenas, the limit.
#include "io/os/address_space.h"

#include <sys/resource.h>
#include <unistd.h>  // defines __GLIBC__ where the C library is glibc

#include <cstddef>
#include <cstdio>

#include "io/os/posix/sanitizer.h"

#if defined(__GLIBC__) && !defined(BRONDEL_PORTABLE_POSIX)
#include <malloc.h>
#include <pthread.h>
#endif

namespace brondel::io::os {
namespace {

std::optional<std::uint64_t> addressSpaceLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace

// glibc gives each new thread a stack as large as the stack limit (8 MiB
// by default), and the first allocation of a thread its own arena, which
// reserves 64 MiB of address space: both count against ulimit -v though
// hardly any of it is used. Elsewhere, and with BRONDEL_PORTABLE_POSIX,
// the system's defaults stand.
void boundThreadFootprint() {
#if defined(__GLIBC__) && !defined(BRONDEL_PORTABLE_POSIX)
#ifndef BRONDEL_SANITIZED
  pthread_attr_t attributes;
  if (::pthread_getattr_default_np(&attributes) == 0) {
    std::size_t stack = 0;
    if (::pthread_attr_getstacksize(&attributes, &stack) == 0 && stack > kThreadStack &&
        ::pthread_attr_setstacksize(&attributes, kThreadStack) == 0) {
      ::pthread_setattr_default_np(&attributes);
    }
    ::pthread_attr_destroy(&attributes);
  }
#endif
  if (addressSpaceLimit()) ::mallopt(M_ARENA_MAX, 1);
#endif
}

// The limit less the pages mapped now (Linux's /proc/self/statm; elsewhere,
// and with BRONDEL_PORTABLE_POSIX, the limit itself).
std::optional<std::uint64_t> addressSpaceLeft() {
  const std::optional<std::uint64_t> limit = addressSpaceLimit();
  if (!limit) return std::nullopt;
  std::uint64_t mapped = 0;
#if defined(__linux__) && !defined(BRONDEL_PORTABLE_POSIX)
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    unsigned long long pages = 0;
    if (std::fscanf(statm, "%llu", &pages) == 1) mapped = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    std::fclose(statm);
  }
#endif
  return mapped < *limit ? *limit - mapped : 0;
}

}  // namespace brondel::io::os
