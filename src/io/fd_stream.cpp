#include "io/fd_stream.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace brondel::io {
namespace {

// Regular files and block devices always answer a read promptly.
bool readsMayWait(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return false;
  return !S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode) && !S_ISDIR(info.st_mode);
}

}  // namespace

const SystemCalls& realSystemCalls() {
  static const SystemCalls calls{::read, ::write, ::close};
  return calls;
}

FdSource::FdSource(int fd, const SystemCalls& calls) : fd_(fd), calls_(calls), readsMayWait_(readsMayWait(fd)) {
  // Without a wake-up descriptor (none to be had) reads simply wait as read(2) does.
  if (readsMayWait_) wakeUp_.emplace();
}

bool FdSource::mayWait() const {
  if (!readsMayWait_) return false;
  pollfd descriptor{fd_, POLLIN, 0};
  // Bytes, the end or an error answer a read at once.
  return ::poll(&descriptor, 1, 0) == 0;
}

bool FdSource::waitUntilReadable() const {
  if (!wakeUp_ || !wakeUp_->valid()) return true;
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeUp_->fd(), POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    // A failed poll leaves the decision to read(2) itself.
    return ready < 0 || (fds[1].revents & POLLIN) == 0;
  }
}

ReadResult FdSource::read(char* buffer, std::size_t capacity) {
  if (!waitUntilReadable()) return {0, interruptedError()};
  for (;;) {
    const ssize_t n = calls_.read(fd_, buffer, capacity);
    if (n >= 0) return {static_cast<std::size_t>(n), {}};
    if (errno != EINTR) return {0, lastSystemError()};
  }
}

void FdSource::interrupt() {
  if (wakeUp_) wakeUp_->raise();
}

void FdSource::clearInterrupt() {
  if (wakeUp_) wakeUp_->clear();
}

std::error_code FdSink::write(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = calls_.write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return lastSystemError();
    }
    if (n == 0) return systemError(EIO);  // no progress: a failed write, never a spin
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace brondel::io
