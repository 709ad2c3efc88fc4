// BGZF, the blocked gzip that bgzip writes: every member a gzip member
// whose header's extra field holds a "BC" subfield stating the member's
// whole size less one, and the file ended by an empty member of 28 bytes,
// so that a file cut between two members can be told from a whole one.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "io/byte_stream.h"
#include "io/decode/decoded_source.h"

namespace brondel::io {

struct BgzfHeader {
  enum class Kind {
    Bgzf,      // a BGZF member of `size` bytes (from the BC subfield)
    NeedMore,  // more bytes will tell
    Other,     // no BGZF member begins here
  };
  Kind kind = Kind::Other;
  std::size_t size = 0;
};

// Reads the header of the member that begins `bytes`.
BgzfHeader readBgzfHeader(std::string_view bytes);

// The compressed bytes as they pass, unchanged: whether the first member
// is BGZF, and whether the input ends with BGZF's end-of-file block (zero
// bytes after it allowed, as after any gzip member). Read from any one
// thread at a time; its answers are read by another once that one has seen
// the decoded input end.
class BgzfEndWatch final : public ByteSource {
 public:
  explicit BgzfEndWatch(ByteSource& source) : source_(source) {}

  ReadResult read(char* buffer, std::size_t capacity) override;
  void interrupt() override { source_.interrupt(); }
  void clearInterrupt() override { source_.clearInterrupt(); }
  bool mayWait() const override { return source_.mayWait(); }
  bool canWait() const override { return source_.canWait(); }

  // True once the input has ended, begun with a BGZF member and not ended
  // with the end-of-file block.
  bool lacksEndBlock() const { return lacksEndBlock_.load(std::memory_order_acquire); }

 private:
  // The end-of-file block up to its last byte that is not zero; nine zero
  // bytes (its CRC and size) follow it.
  static constexpr std::size_t kEndBlockHead = 19;
  static constexpr std::size_t kEndBlockZeros = 9;

  enum class Head { Reading, Bgzf, Other };

  void watchHead(std::string_view bytes);
  void watchTail(std::string_view bytes);
  bool endsWithEndBlock() const;

  ByteSource& source_;
  Head head_ = Head::Reading;
  std::string headBytes_;  // the first member's header, while it is read
  // The kEndBlockHead bytes that end at the last byte read that is not
  // zero, and how many zero bytes came after it.
  std::array<char, kEndBlockHead> beforeZeros_{};
  std::size_t nonZeroSeen_ = 0;
  std::size_t zerosAfter_ = 0;
  std::atomic<bool> lacksEndBlock_{false};
};

// The decoded input of a BGZF file: its clean end becomes a read error
// when the file lacks its end-of-file block ("truncated BGZF data (no
// end-of-file block)"), after every byte decoded.
class BgzfEndCheck final : public DecodedSource {
 public:
  BgzfEndCheck(std::unique_ptr<DecodedSource> decoded, const BgzfEndWatch& watch)
      : decoded_(std::move(decoded)), watch_(watch) {}

  ReadResult read(char* buffer, std::size_t capacity) override;
  void interrupt() override { decoded_->interrupt(); }
  void clearInterrupt() override { decoded_->clearInterrupt(); }
  bool mayWait() const override { return decoded_->mayWait(); }
  bool canWait() const override { return decoded_->canWait(); }
  std::uint64_t decodedBytes() const override { return decoded_->decodedBytes(); }
  bool verifiedThrough(std::uint64_t offset) const override { return decoded_->verifiedThrough(offset); }
  const DecodedLedger& ledger() const override { return decoded_->ledger(); }

 private:
  std::unique_ptr<DecodedSource> decoded_;
  const BgzfEndWatch& watch_;
};

}  // namespace brondel::io
