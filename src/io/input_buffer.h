// A block buffer over a ByteSource, scanned in place by the conversion.
#pragma once

#include <cstddef>
#include <system_error>
#include <vector>

#include "io/byte_stream.h"

namespace brondel::io {

// Readable bytes that follow the NUL after a block of text held for
// scanning, so that a scanning loop may load a whole word at any byte up
// to that NUL without a bound of its own.
inline constexpr std::size_t kTextSlack = 8;

// Holds one block at a time. The byte just past the block is always NUL, so
// scanning loops that stop at a NUL need no bound of their own; whoever
// stops at end() must still tell the sentinel from a NUL of the input.
// kTextSlack bytes follow that NUL.
class InputBuffer {
 public:
  InputBuffer(ByteSource& source, std::size_t blockSize)
      : source_(source),
        blockSize_(blockSize),
        storage_(blockSize + 1 + kTextSlack, '\0'),
        pos_(storage_.data()),
        end_(pos_) {}

  const char* begin() const { return storage_.data(); }
  const char* pos() const { return pos_; }
  const char* end() const { return end_; }
  void advanceTo(const char* p) { pos_ = p; }

  // Replaces the block by the next one. False at the end of the input or
  // after a read error (then readError() tells it); never reads again
  // after.
  bool refill() {
    if (finished_) return false;
    const ReadResult read = source_.read(storage_.data(), blockSize_);
    if (read.size == 0) {
      finished_ = true;
      readError_ = read.error;
      pos_ = end_ = storage_.data();
      storage_[0] = '\0';
      return false;
    }
    pos_ = storage_.data();
    end_ = pos_ + read.size;
    storage_[read.size] = '\0';
    return true;
  }

  // Hands over the rest of the block, [pos(), end()), and empties it; the
  // next refill() reads on from the source.
  std::vector<char> takeRest() {
    std::vector<char> rest(pos_, end_);  // may throw std::bad_alloc: nothing changed then
    dropRest();
    return rest;
  }
  void dropRest() {
    pos_ = end_ = storage_.data();
    storage_[0] = '\0';
  }

  // Unset unless a read failed.
  const std::error_code& readError() const { return readError_; }

 private:
  ByteSource& source_;
  std::size_t blockSize_;
  std::vector<char> storage_;
  const char* pos_;
  const char* end_;
  bool finished_ = false;
  std::error_code readError_;
};

}  // namespace brondel::io
