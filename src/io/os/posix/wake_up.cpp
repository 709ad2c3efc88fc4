/*
 * Gives WakeUp its descriptor: on Linux, unless BRONDEL_PORTABLE_POSIX is defined, an eventfd, and
 * elsewhere a pipe with both ends close-on-exec and non-blocking. raise() writes so that poll sees
 * fd() readable, and clear() reads it empty again.
 */
#include "io/os/posix/wake_up.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

#if defined(__linux__) && !defined(BRONDEL_PORTABLE_POSIX)
#include <sys/eventfd.h>
#define BRONDEL_HAVE_EVENTFD 1
#endif

namespace brondel::io::os {
namespace {

#ifndef BRONDEL_HAVE_EVENTFD
bool setFlags(int fd) {
  return ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) == 0;
}
#endif

}  // namespace

#ifdef BRONDEL_HAVE_EVENTFD

// The counter starts at 0; each raise() adds one, and one read returns the count and resets it to
// 0.
WakeUp::WakeUp() : readable_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void WakeUp::raise() const {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(readable_.get(), &one, sizeof one);
}

void WakeUp::clear() const {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = ::read(readable_.get(), &count, sizeof count);  // EAGAIN when not raised
}

#else

WakeUp::WakeUp() {
  int ends[2];
  if (::pipe(ends) != 0) return;
  File readable(ends[0]);
  File writable(ends[1]);
  // On failure readable_ is never set.
  if (!setFlags(ends[0]) || !setFlags(ends[1])) return;
  readable_ = std::move(readable);
  writable_ = std::move(writable);
}

void WakeUp::raise() const {
  const char byte = 1;
  // A full pipe is raised already: EAGAIN is no failure here.
  [[maybe_unused]] const ssize_t n = ::write(writable_.get(), &byte, 1);
}

void WakeUp::clear() const {
  char bytes[64];
  // Non-blocking, so the loop stops once the pipe is empty.
  while (::read(readable_.get(), bytes, sizeof bytes) > 0) {
  }
}

#endif

}  // namespace brondel::io::os
