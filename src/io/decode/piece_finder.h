// Where the independent pieces of a compressed input end (the frames of a
// zstd input, the members of a BGZF file), told from their headers alone,
// so that they can be decoded apart, several at once. A finder vouches only
// for what it fully understands; everything else (another kind of member,
// padding, damage, a piece over the limits) is left to the decoder that
// reads members in turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "io/decode/compression.h"
#include "io/decode/decoder.h"

namespace brondel::io {

// The largest piece decoded apart: its compressed bytes, its decoded bytes
// at most, and the history its decoder may keep. None by default; a run's
// are ConversionOptions::pieceLimits.
struct PieceLimits {
  std::size_t compressed = std::numeric_limits<std::size_t>::max();
  std::uint64_t decoded = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t window = std::numeric_limits<std::uint64_t>::max();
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
  // The room its decoding starts in, when less than decodedBound (a bzip2
  // block, whose runs may expand it fifty-fold but seldom do): grown as it
  // fills, within the pieces' budget. 0: decodedBound.
  std::uint64_t decodedStart = 0;
  std::uint64_t startRoom() const { return decodedStart != 0 ? decodedStart : decodedBound; }
  // A piece need not begin or end on a byte (a bzip2 block): it begins at
  // bit `firstBit` (0 to 7, from the most significant) of its first byte,
  // and its last `size`-th byte, when `endBits` is not 0, holds only its
  // first `endBits` bits: the rest of that byte begins the next piece,
  // which then begins with it.
  unsigned firstBit = 0;
  unsigned endBits = 0;
  bool holdsData = true;    // false: nothing to decode (a stream's header or end)
  bool endsMember = true;   // the member's checks are all verified once it is decoded
  bool checked = true;      // a check vouches for its bytes once it is decoded (a zstd frame may carry none)
  std::uint64_t state = 0;  // the finder's, for resume()
};

// How the decoder that reads members in turn reads on from a piece exactly
// as if it had read everything before it: from the state of the member it
// lies in; none when the piece begins a member.
using Resumption = std::optional<InStream>;

class PieceFinder {
 public:
  virtual ~PieceFinder() = default;

  // `bytes` begin where a piece may begin; they are empty only at the
  // input's end, which the finder judges (a bzip2 stream cut between its
  // blocks is Other). After NeedMore the next call is given the same bytes
  // and more; a finder may remember how far it has looked. `inputEnded`:
  // no bytes follow these.
  virtual FoundPiece find(std::string_view bytes, bool inputEnded) = 0;

  // The piece the last find() answered Whole was taken: the next call
  // looks past it. (Until then, find() answers the same again.)
  virtual void taken() {}

  // The bytes a worker decodes for `piece`, which begins `bytes`: none
  // when they are the piece's own; else a member made of them that
  // decodes alone to what they decode to in place.
  virtual std::string standaloneMember(std::string_view /*bytes*/, const FoundPiece& /*piece*/) const { return {}; }

  // Reading on in turn (one member after another) from `at`: a piece
  // found, or where find() answered Other. None for pieces that begin
  // members.
  virtual Resumption resume(const FoundPiece& /*at*/) const { return std::nullopt; }
};

std::unique_ptr<PieceFinder> makeZstdFrameFinder(const PieceLimits& limits);
std::unique_ptr<PieceFinder> makeBgzfMemberFinder(const PieceLimits& limits);
std::unique_ptr<PieceFinder> makeBzip2BlockFinder(const PieceLimits& limits);

// The finder of `compression`'s pieces; none for a format whose pieces are
// not told apart here.
std::unique_ptr<PieceFinder> makePieceFinder(Compression compression, const PieceLimits& limits);

}  // namespace brondel::io
