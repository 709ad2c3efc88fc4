#include "io/fd_stream.h"

#include <unistd.h>

#include <cerrno>

namespace brondel::io {

const SystemCalls& realSystemCalls() {
  static const SystemCalls calls{::read, ::write, ::close};
  return calls;
}

std::int64_t FdSource::read(char* buffer, std::size_t capacity) {
  for (;;) {
    const ssize_t n = calls_.read(fd_, buffer, capacity);
    if (n >= 0) return n;
    if (errno != EINTR) return -std::int64_t{errno};
  }
}

int FdSink::write(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = calls_.write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // no progress: a failed write, never a spin
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace brondel::io
