// Byte streams over POSIX file descriptors, with the system calls behind
// a replaceable table so that tests can inject short transfers and errors.
#pragma once

#include <sys/types.h>

#include <optional>

#include "io/byte_stream.h"
#include "io/unique_fd.h"
#include "io/wake_up.h"

namespace brondel::io {

struct SystemCalls {
  ssize_t (*read)(int fd, void* buffer, size_t count);
  ssize_t (*write)(int fd, const void* data, size_t count);
  int (*close)(int fd);
};

// The real read(2), write(2) and close(2).
const SystemCalls& realSystemCalls();

// Reads a descriptor; retries on EINTR, reports other errors as they come.
// A descriptor whose reads may wait indefinitely (a pipe, a FIFO, a socket,
// a terminal) is polled together with a wake-up descriptor, so that
// interrupt() ends a wait at once.
class FdSource final : public ByteSource {
 public:
  explicit FdSource(int fd, const SystemCalls& calls = realSystemCalls());
  ReadResult read(char* buffer, std::size_t capacity) override;
  void interrupt() override;
  void clearInterrupt() override;
  bool mayWait() const override;

 private:
  // False when interrupted before the descriptor had bytes (or its end).
  bool waitUntilReadable() const;

  int fd_;
  const SystemCalls& calls_;
  bool readsMayWait_;             // a pipe, a FIFO, a socket, a terminal
  std::optional<WakeUp> wakeUp_;  // for descriptors whose reads may wait
};

// Writes a descriptor whole: resumes after short writes and EINTR.
class FdSink final : public ByteSink {
 public:
  explicit FdSink(int fd, const SystemCalls& calls = realSystemCalls()) : fd_(fd), calls_(calls) {}
  std::error_code write(const char* data, std::size_t size) override;

 private:
  int fd_;
  const SystemCalls& calls_;
};

}  // namespace brondel::io
