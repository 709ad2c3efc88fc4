// Where the conversion reads its bytes from and writes them to.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace brondel::io {

// What read() returns when it was interrupted (see ByteSource::interrupt):
// no byte was taken, and the source reads on as before once cleared.
inline constexpr std::int64_t kInterrupted = -ECANCELED;

// A reader of raw bytes. read() returns the count of bytes placed in `buffer`
// (1 to `capacity`), 0 at the end of the input, or minus an errno value
// (-EIO, say) after a read error.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::int64_t read(char* buffer, std::size_t capacity) = 0;

  // From interrupt() until clearInterrupt(), a read that would wait for
  // bytes (in any thread, one under way included) returns kInterrupted
  // instead: a thread that no longer needs the input is never held by a
  // writer that stays idle. Sources that never wait ignore both.
  virtual void interrupt() {}
  virtual void clearInterrupt() {}
};

// A writer of raw bytes. write() returns 0 once all `size` bytes are
// written, or the errno value of the failure (ENOSPC, say).
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  [[nodiscard]] virtual int write(const char* data, std::size_t size) = 0;
};

}  // namespace brondel::io
