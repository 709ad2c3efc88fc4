// Where the independent pieces of a compressed input end (the frames of a
// zstd input, the members of a BGZF file), told from their headers alone,
// so that they can be decoded apart, several at once. A finder vouches only
// for what it fully understands; everything else (another kind of member,
// padding, damage, a piece over the limits) is left to the decoder that
// reads members in turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "io/decode/compression.h"

namespace brondel::io {

// The largest piece decoded apart: its compressed bytes, its decoded bytes
// at most, and the history its decoder may keep.
struct PieceLimits {
  std::size_t compressed = std::size_t{32} << 20;
  std::uint64_t decoded = std::uint64_t{32} << 20;
  std::uint64_t window = std::uint64_t{8} << 20;
};

struct FoundPiece {
  enum class Kind {
    Whole,     // the first `size` bytes are one piece, decoding to `decodedBound` bytes at most
    NeedMore,  // the bytes begin a piece; more of them will tell where it ends
    Other,     // no piece this finder vouches for begins here
  };
  Kind kind = Kind::Other;
  std::size_t size = 0;
  std::uint64_t decodedBound = 0;
};

class PieceFinder {
 public:
  virtual ~PieceFinder() = default;

  // `bytes` begin where a piece may begin (not empty). After NeedMore the
  // next call is given the same bytes and more; a finder may remember how
  // far it has looked. `inputEnded`: no bytes follow these.
  virtual FoundPiece find(std::string_view bytes, bool inputEnded) = 0;
};

std::unique_ptr<PieceFinder> makeZstdFrameFinder(const PieceLimits& limits);
std::unique_ptr<PieceFinder> makeBgzfMemberFinder(const PieceLimits& limits);

// The finder of `compression`'s pieces; none for a format whose pieces are
// not told apart here.
std::unique_ptr<PieceFinder> makePieceFinder(Compression compression, const PieceLimits& limits);

}  // namespace brondel::io
