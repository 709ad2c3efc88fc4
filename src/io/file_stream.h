// Byte streams over the system's files, with the transfers behind a
// replaceable table so that tests can inject short transfers and errors.
#pragma once

#include <system_error>

#include "io/byte_stream.h"
#include "io/os/native_file.h"
#include "io/os/waiting_read.h"

namespace brondel::io {

struct SystemCalls {
  os::Transfer (*read)(os::NativeFile file, char* buffer, std::size_t capacity);
  os::Transfer (*write)(os::NativeFile file, const char* data, std::size_t size);
  std::error_code (*close)(os::NativeFile file);
};

// The system's own transfers.
const SystemCalls& realSystemCalls();

// Reads a file; retries an interrupted transfer (std::errc::interrupted),
// reports other errors as they come. A file whose reads may wait
// indefinitely (a pipe, a FIFO, a socket, a terminal) is read so that
// interrupt() ends a wait at once.
class FileSource final : public ByteSource {
 public:
  explicit FileSource(os::NativeFile file, const SystemCalls& calls = realSystemCalls());
  ReadResult read(char* buffer, std::size_t capacity) override;
  void interrupt() override;
  void clearInterrupt() override;
  bool mayWait() const override;
  bool canWait() const override { return waiting_.canWait(); }

 private:
  os::NativeFile file_;
  const SystemCalls& calls_;
  os::WaitingRead waiting_;
};

// Writes a file whole: resumes after short and interrupted writes.
class FileSink final : public ByteSink {
 public:
  explicit FileSink(os::NativeFile file, const SystemCalls& calls = realSystemCalls()) : file_(file), calls_(calls) {}
  std::error_code write(const char* data, std::size_t size) override;

 private:
  os::NativeFile file_;
  const SystemCalls& calls_;
};

}  // namespace brondel::io
