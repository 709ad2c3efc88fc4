// The decompressed bytes of a compressed byte source, member after member
// (multi-member gzip, multi-frame zstd, concatenated xz and bzip2 streams)
// to the end of the input. Damage in the data, an input that ends inside a
// member and bytes after the last member that begin no other are read
// errors (decodeError()); they come after every byte decoded
// before them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "io/decode/compression.h"
#include "io/decode/decode_error.h"
#include "io/decode/decoded_ledger.h"
#include "io/decode/decoded_source.h"
#include "io/decode/decoder.h"
#include "io/decode/piece_finder.h"

namespace brondel::io {

class ReplaySource;

// Where decoding in turn takes over from pieces decoded at once.
struct TakeOver {
  Resumption resumption;           // the member's state at the point, when the point is inside one
  std::uint64_t givenOfPoint = 0;  // decoded bytes of the point's own given out already
  bool oneMember = false;          // ends, cleanly, once one member has ended whole
};

class DecodingSource final : public DecodedSource {
 public:
  // `compressed` starts with a member of `compression` (not None); the
  // bytes given out are counted by `tally` too, when given.
  DecodingSource(ByteSource& compressed, Compression compression, std::size_t blockSize,
                 const DecoderThreads& threads = {}, TextTally* tally = nullptr);

  // Decoding in turn from a point in the middle of `compressed`, whose
  // bytes before were decoded elsewhere (pieces decoded at once): from the
  // member's state there when the point lies inside one; the point's bytes
  // that were given out already are dropped. What it gives out goes on in
  // `ledger`, the stage's, which must outlive it. Throws std::bad_alloc
  // when the decoder's memory cannot be had.
  static std::unique_ptr<DecodingSource> takeOver(ReplaySource& compressed, Compression compression,
                                                  std::size_t blockSize, const TakeOver& at, DecodedLedger& ledger);

  // After takeOver() with `oneMember`: the compressed bytes read past the
  // member that ended.
  std::string_view unread() const { return pending(); }

  ReadResult read(char* buffer, std::size_t capacity) override;
  void interrupt() override { compressed_.interrupt(); }
  void clearInterrupt() override { compressed_.clearInterrupt(); }
  // The decoder may still have bytes to decode; waiting is possible only
  // once it needs more than it holds.
  bool mayWait() const override { return !ended_ && compressed_.mayWait(); }

  std::uint64_t decodedBytes() const override { return ledger_->givenOut(); }
  bool verifiedThrough(std::uint64_t offset) const override { return ledger_->verifiedAt(offset); }
  const DecodedLedger& ledger() const override { return *ledger_; }

 private:
  enum class Fill { Read, Ended, Failed, Interrupted };

  // Bytes held back from a decoder until more are read or the input ends,
  // and the smallest block read, which must hold more than those.
  static constexpr std::size_t kHeldBack = 256;
  static constexpr std::size_t kSmallestBlock = 4 * kHeldBack;

  std::string_view pending() const;
  std::string_view fed() const;
  Fill fillInput();
  void readAhead();
  void movePendingToFront();
  void endInput();
  bool startNextMember();
  std::size_t dropDecodedElsewhere(char* buffer, std::size_t produced);
  void giveOut(const DecodeStep& step, std::string_view kept);
  void memberEnded(bool checked);
  ReadResult finish(std::error_code error);
  ReadResult fail(DecodeFailure failure);

  ByteSource& compressed_;
  Compression compression_;
  std::unique_ptr<Decoder> decoder_;
  std::unique_ptr<char[]> input_;
  std::size_t capacity_;
  std::size_t begin_ = 0;  // the compressed bytes not yet decoded: [begin_, end_)
  std::size_t end_ = 0;
  bool inputEnded_ = false;    // the compressed source reached its end
  std::error_code readError_;  // a failed read ahead, reported once the decoder is drained
  bool betweenMembers_ = true;
  std::uint64_t padding_ = 0;  // zero bytes after the last member (Padding)
  bool ended_ = false;         // read() answers endError_ from now on
  std::error_code endError_;   // unset for a clean end
  DecodedLedger ownLedger_;
  DecodedLedger* ledger_ = &ownLedger_;  // the stage's, after takeOver()
  std::uint64_t toDrop_ = 0;             // decoded bytes still to drop: decoded elsewhere
  bool oneMember_ = false;
};

}  // namespace brondel::io
