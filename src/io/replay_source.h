// A byte source that can be handed bytes back: it gives them out again, in
// the order they were handed back, before it reads on from the source it
// wraps. It also remembers how that source ended (its end or a read
// error) and answers the same from then on, without reading it again, and
// how far into the input its reader stands.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include "io/byte_stream.h"

namespace brondel::io {

class ReplaySource final : public ByteSource {
 public:
  explicit ReplaySource(ByteSource& source) : source_(source) {}

  ReadResult read(char* buffer, std::size_t capacity) override {
    while (!pending_.empty()) {
      const std::vector<char>& front = pending_.front();
      const std::size_t n = std::min(capacity, front.size() - frontOffset_);
      if (n == 0) {
        pending_.pop_front();
        frontOffset_ = 0;
        continue;
      }
      std::memcpy(buffer, front.data() + frontOffset_, n);
      frontOffset_ += n;
      position_ += n;
      if (frontOffset_ == front.size()) {
        // Given out whole: its memory is not held while the reader goes on.
        pending_.pop_front();
        frontOffset_ = 0;
      }
      return {n, {}};
    }
    if (ended_) return endResult_;
    const ReadResult result = source_.read(buffer, capacity);
    if (result.size > 0) {
      position_ += result.size;
    } else if (!result.interrupted()) {
      ended_ = true;
      endResult_ = result;
    }
    return result;
  }

  void interrupt() override { source_.interrupt(); }
  void clearInterrupt() override { source_.clearInterrupt(); }
  bool mayWait() const override { return pending_.empty() && !ended_ && source_.mayWait(); }
  bool canWait() const override { return source_.canWait(); }

  // Bytes to give out again, before everything else: they are the last
  // ones given out, in order (so also before bytes given back earlier and
  // not yet given out again).
  void giveBack(const char* begin, const char* end) {
    if (begin == end) return;
    trimFront();
    pending_.emplace_front(begin, end);
    position_ -= static_cast<std::uint64_t>(end - begin);
  }
  // The same, taking the bytes' own storage.
  void giveBack(std::vector<char>&& bytes) {
    if (bytes.empty()) return;
    trimFront();
    const std::uint64_t size = bytes.size();
    pending_.emplace_front(std::move(bytes));
    position_ -= size;
  }

  // The bytes given out and not given back: the input's offset of the
  // next byte read.
  std::uint64_t position() const { return position_; }

 private:
  // Drops what was given out of the front bytes, before others go before them.
  void trimFront() {
    if (frontOffset_ == 0) return;
    std::vector<char>& front = pending_.front();
    front.erase(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(frontOffset_));
    frontOffset_ = 0;
  }

  ByteSource& source_;
  std::deque<std::vector<char>> pending_;
  std::size_t frontOffset_ = 0;
  bool ended_ = false;
  ReadResult endResult_;
  std::uint64_t position_ = 0;
};

}  // namespace brondel::io
