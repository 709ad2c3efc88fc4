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
#include "io/decode/decoded_source.h"
#include "io/decode/decoder.h"

namespace brondel::io {

class DecodingSource final : public DecodedSource {
 public:
  // `compressed` starts with a member of `compression` (not None).
  DecodingSource(ByteSource& compressed, Compression compression, std::size_t blockSize,
                 const DecoderThreads& threads = {});

  // Reads on after `decoded` bytes decoded elsewhere, through `verified`
  // of them in members verified whole (`anyVerified`: some member was):
  // offsets count from there, and what may follow a last member is judged
  // as after one. Before the first read.
  void resume(std::uint64_t decoded, std::uint64_t verified, bool anyVerified);
  // Ends, cleanly, once one member has ended whole; unread() then holds
  // the compressed bytes read past it. Before the first read.
  void stopAfterOneMember() { oneMember_ = true; }
  std::string_view unread() const { return pending(); }

  ReadResult read(char* buffer, std::size_t capacity) override;
  void interrupt() override { compressed_.interrupt(); }
  void clearInterrupt() override { compressed_.clearInterrupt(); }
  // The decoder may still have bytes to decode; waiting is possible only
  // once it needs more than it holds.
  bool mayWait() const override { return !ended_ && compressed_.mayWait(); }

  std::uint64_t decodedBytes() const override { return decoded_; }
  bool verifiedThrough(std::uint64_t offset) const override { return anyVerified_ && verified_ >= offset; }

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
  std::uint64_t decoded_ = 0;
  std::uint64_t verified_ = 0;  // the decompressed bytes in members that ended whole
  bool anyVerified_ = false;
  bool oneMember_ = false;
};

}  // namespace brondel::io
