// Where the conversion reads its bytes from and writes them to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <system_error>

#include "io/error.h"

namespace brondel::io {

// What one read gives: `size` bytes (1 to the buffer's capacity); or none,
// at the end of the input (no error), after a read error, or when the read
// was interrupted (interruptedError()).
struct ReadResult {
  std::size_t size = 0;
  std::error_code error;

  bool ended() const { return size == 0 && !error; }
  bool interrupted() const { return error == std::errc::operation_canceled; }
  bool operator==(const ReadResult&) const = default;
};

// A reader of raw bytes.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual ReadResult read(char* buffer, std::size_t capacity) = 0;

  // From interrupt() until clearInterrupt(), a read that would wait for
  // bytes (in any thread, one under way included) is interrupted
  // instead: a thread that no longer needs the input is never held by a
  // writer that stays idle. Sources that never wait ignore both.
  virtual void interrupt() {}
  virtual void clearInterrupt() {}

  // True when a read now might wait for bytes that have not arrived yet (a
  // pipe whose writer is idle, say), so that a reader holding enough to
  // act on acts on it first. Sources that never wait answer false.
  virtual bool mayWait() const { return false; }
  // False when no read of this source ever waits for bytes to come (a
  // regular file, memory), whatever mayWait() says now.
  virtual bool canWait() const { return false; }
};

// A writer of raw bytes. write() returns no error once all `size` bytes
// are written, else the failure (ENOSPC, say).
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  [[nodiscard]] virtual std::error_code write(const char* data, std::size_t size) = 0;

  // Takes back every byte written past the first `size`, where the sink
  // itself can (memory); a file is cut back by the one who opened it.
  virtual void keepFirst(std::uint64_t /*size*/) {}
};

}  // namespace brondel::io
