// The blocks of a bzip2 stream. Each begins with a 48-bit magic at any bit
// offset and the block's CRC; the stream ends with another magic, the
// stream's CRC (each block's CRC folded in turn) and padding to a byte. A
// block ends where the next magic begins: the magic may also occur inside
// a block's data, and such a piece then fails to decode, which the caller
// answers by decoding in turn from it.
//
// A block decodes alone as a stream of its own: the stream's header, the
// block's bits, the end magic and the block's CRC as the stream's.
// Reading on in turn from a block inside a stream, the decoder starts from
// the stream's state there (its level, the CRCs of its blocks before,
// folded, and the bit the block begins at), so that the stream's CRC is
// checked at its end as it is on one thread.
#include <cstdint>
#include <memory>
#include <new>
#include <optional>

#include "io/decode/bzip2_bits.h"
#include "io/decode/piece_finder.h"

namespace brondel::io {
namespace {

using namespace bzip2;

class Bzip2BlockFinder final : public PieceFinder {
 public:
  explicit Bzip2BlockFinder(const PieceLimits& limits) : limits_(limits) {}

  FoundPiece find(std::string_view bytes, bool inputEnded) override {
    FoundPiece found = inStream_ ? inside(bytes) : streamHeader(bytes);
    if (found.kind == FoundPiece::Kind::NeedMore && inputEnded) found.kind = FoundPiece::Kind::Other;
    if (found.kind != FoundPiece::Kind::Whole) {
      found.firstBit = bit_;
      found.state = state();
    }
    return found;
  }

  std::string standaloneMember(std::string_view bytes, const FoundPiece& piece) const override {
    if (!piece.holdsData) return {};
    const auto level = static_cast<unsigned>((piece.state >> 32) & 0xFF);
    const std::uint64_t end = (std::uint64_t{piece.size} - (piece.endBits != 0 ? 1 : 0)) * 8 + piece.endBits;
    const auto blockCrc = static_cast<std::uint32_t>(bitsAt(bytes, piece.firstBit + 48, 32));
    BitWriter out;
    out.put(0x425A6830 + level, 32);
    out.copy(bytes, piece.firstBit, end);
    out.put(kEndMagic, 48);
    out.put(blockCrc, 32);
    return out.finish();
  }

  Resumption resume(const FoundPiece& at) const override {
    if ((at.state >> 40) == 0) return std::nullopt;  // not inside a stream: members begin here
    return InStream{static_cast<unsigned>((at.state >> 32) & 0xFF), static_cast<std::uint32_t>(at.state), at.firstBit};
  }

 private:
  // "BZh", the block size digit, then a block's or the end's magic.
  FoundPiece streamHeader(std::string_view bytes) {
    if (bytes.size() < 10) return {FoundPiece::Kind::NeedMore};
    if (bytes.substr(0, 3) != "BZh" || bytes[3] < '1' || bytes[3] > '9') return {};
    const std::uint64_t magic = bitsAt(bytes, kHeaderBits, 48);
    if (magic != kBlockMagic && magic != kEndMagic) return {};
    next_ = {true, static_cast<unsigned>(bytes[3] - '0'), 0, 0};
    FoundPiece found{FoundPiece::Kind::Whole, 4};
    found.holdsData = false;
    found.endsMember = false;
    return found;
  }

  // At a magic, bit_ bits into the first byte.
  FoundPiece inside(std::string_view bytes) {
    if (std::uint64_t{bytes.size()} * 8 < bit_ + 80) return {FoundPiece::Kind::NeedMore};
    const std::uint64_t magic = bitsAt(bytes, bit_, 48);
    const auto crc = static_cast<std::uint32_t>(bitsAt(bytes, bit_ + 48, 32));
    if (magic == kEndMagic) {
      // The stream's CRC is checked in turn when it does not match.
      if (crc != combined_) return {};
      FoundPiece found{FoundPiece::Kind::Whole, static_cast<std::size_t>((bit_ + 80 + 7) / 8)};
      found.firstBit = bit_;
      found.holdsData = false;
      next_ = {false, level_, 0, 0};
      return found;
    }
    if (magic != kBlockMagic) return {};
    // Told before the block's end is looked for: a block too large to
    // decode apart is not read ahead for nothing. Its room starts at twice
    // its level and grows as its runs need (four equal bytes and a count
    // make up to 259: five bytes of the level's, 51.8 times as many).
    const std::uint64_t decodedStart = std::uint64_t{level_} * 100'000 * 2;
    const std::uint64_t decodedBound = std::uint64_t{level_} * 100'000 / 5 * 259;
    if (decodedStart > limits_.decoded) return {};
    // A block's data takes at most a few bytes a symbol, its symbols at
    // most its size.
    const std::uint64_t largest = std::uint64_t{level_} * 100'000 * 3 + 65'536;
    const std::optional<std::uint64_t> next = findMagic(
        bytes.substr(0, std::min<std::uint64_t>(bytes.size(), (bit_ + largest * 8) / 8 + 8)), bit_ + 80 + searched_);
    if (!next) {
      if (std::uint64_t{bytes.size()} * 8 > bit_ + largest * 8) return {};
      // Looked at up to 47 bits before the end: look again from there.
      searched_ = std::max<std::uint64_t>(std::uint64_t{bytes.size()} * 8, bit_ + 80 + 47) - bit_ - 80 - 47;
      return {FoundPiece::Kind::NeedMore};
    }
    searched_ = 0;
    if (*next / 8 + 1 > limits_.compressed) return {};
    FoundPiece found{FoundPiece::Kind::Whole, static_cast<std::size_t>((*next + 7) / 8), decodedBound};
    found.decodedStart = decodedStart;
    found.firstBit = bit_;
    found.endBits = static_cast<unsigned>(*next % 8);
    found.endsMember = false;
    found.state = state();
    next_ = {true, level_, ((combined_ << 1) | (combined_ >> 31)) ^ crc, found.endBits};
    return found;
  }

  void taken() override {
    inStream_ = next_.inStream;
    level_ = next_.level;
    combined_ = next_.combined;
    bit_ = next_.bit;
  }

  // Where reading on in turn from here starts: inside a stream, its block
  // size and its CRC so far.
  std::uint64_t state() const {
    if (!inStream_) return 0;
    return (std::uint64_t{1} << 40) | (std::uint64_t{level_} << 32) | combined_;
  }

  PieceLimits limits_;
  bool inStream_ = false;
  unsigned level_ = 9;
  std::uint32_t combined_ = 0;  // the CRCs of the stream's blocks found, folded
  unsigned bit_ = 0;            // where the next piece begins in the first byte given
  std::uint64_t searched_ = 0;  // bits after the block's start already searched for the next magic
  // What follows the piece last found, once it is taken.
  struct After {
    bool inStream = false;
    unsigned level = 9;
    std::uint32_t combined = 0;
    unsigned bit = 0;
  } next_;
};

}  // namespace

std::unique_ptr<PieceFinder> makeBzip2BlockFinder(const PieceLimits& limits) {
  return std::make_unique<Bzip2BlockFinder>(limits);
}

}  // namespace brondel::io
