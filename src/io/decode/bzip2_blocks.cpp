// The blocks of a bzip2 stream. Each begins with a 48-bit magic at any bit
// offset and the block's CRC; the stream ends with another magic, the
// stream's CRC (each block's CRC folded in turn) and padding to a byte. A
// block ends where the next magic begins: the magic may also occur inside
// a block's data, and such a piece then fails to decode, which the caller
// answers by decoding in turn from it.
//
// A block decodes alone as a stream of its own: the stream's header, the
// block's bits, the end magic and the block's CRC as the stream's.
// Reading on in turn from a block inside a stream, the decoder is given
// the header and a small block of its own whose CRC is the stream's CRC so
// far, so that the stream's CRC is checked at its end as it is on one
// thread; the small block's bits are as many, modulo 8, as put the block
// at the bit it has in its byte, so that the bytes after it are read as
// they are.
#include <bzlib.h>

#include <array>
#include <new>
#include <optional>

#include "io/decode/piece_finder.h"

namespace brondel::io {
namespace {

constexpr std::uint64_t kBlockMagic = 0x314159265359;
constexpr std::uint64_t kEndMagic = 0x177245385090;
constexpr std::size_t kHeaderBits = 32;  // "BZh" and the block size digit

// The bits [at, at + count) of `bytes` (count <= 57), most significant first.
std::uint64_t bitsAt(std::string_view bytes, std::uint64_t at, unsigned count) {
  std::uint64_t value = 0;
  const std::size_t first = at / 8;
  const std::size_t last = (at + count + 7) / 8;
  for (std::size_t i = first; i < last; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  const std::uint64_t spare = last * 8 - (at + count);
  return (value >> spare) & ((std::uint64_t{1} << count) - 1);
}

// For each byte value, the magics (bit 2k: the block's, 2k + 1: the
// end's) that, beginning k bits into a byte, make the byte after it that
// value: bits 8 - k to 15 - k of the magic. Only where the byte matches
// is the whole magic compared.
constexpr std::array<std::uint16_t, 256> kSecondByte = [] {
  std::array<std::uint16_t, 256> table{};
  for (unsigned k = 0; k < 8; ++k) {
    table[(kBlockMagic >> (32 + k)) & 0xFF] |= static_cast<std::uint16_t>(1U << (2 * k));
    table[(kEndMagic >> (32 + k)) & 0xFF] |= static_cast<std::uint16_t>(1U << (2 * k + 1));
  }
  return table;
}();

// The bit at which the first magic (a block's or the end's) that begins
// at a bit from `from` on and lies whole in `bytes` begins.
std::optional<std::uint64_t> findMagic(std::string_view bytes, std::uint64_t from) {
  const std::uint64_t bits = std::uint64_t{bytes.size()} * 8;
  if (bits < 48 || from > bits - 48) return std::nullopt;
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t next = from / 8 + 1; next < bytes.size(); ++next) {
    const std::uint16_t candidates = kSecondByte[in[next]];
    if (candidates == 0) continue;
    for (unsigned k = 0; k < 8; ++k) {
      const unsigned kinds = (candidates >> (2 * k)) & 3U;
      if (kinds == 0) continue;
      const std::uint64_t bit = std::uint64_t{next - 1} * 8 + k;
      if (bit < from) continue;
      if (bit > bits - 48) return std::nullopt;
      const std::uint64_t value = bitsAt(bytes, bit, 48);
      if (((kinds & 1U) != 0 && value == kBlockMagic) || ((kinds & 2U) != 0 && value == kEndMagic)) return bit;
    }
  }
  return std::nullopt;
}

// Appends bits to a byte string, most significant first.
class BitWriter {
 public:
  void put(std::uint64_t value, unsigned count) {
    for (unsigned i = count; i-- > 0;) putBit(((value >> i) & 1) != 0);
  }
  // The bits [from, to) of `bytes`.
  void copy(std::string_view bytes, std::uint64_t from, std::uint64_t to) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned shift = from % 8;
    out_.reserve(out_.size() + (to - from) / 8 + 2);
    while (to - from >= 8) {
      const std::size_t at = from / 8;
      const unsigned byte = shift == 0 ? in[at] : ((in[at] << shift) | (in[at + 1] >> (8 - shift))) & 0xFFU;
      putByte(byte);
      from += 8;
    }
    while (from < to) putBit(bitsAt(bytes, from++, 1) != 0);
  }
  // The bytes, the last one padded with zero bits.
  std::string finish() {
    if (used_ > 0) out_ += static_cast<char>(current_);
    used_ = 0;
    current_ = 0;
    return std::move(out_);
  }

 private:
  void putByte(unsigned byte) {
    if (used_ == 0) {
      out_ += static_cast<char>(byte);
      return;
    }
    out_ += static_cast<char>(current_ | (byte >> used_));
    current_ = static_cast<unsigned char>(byte << (8 - used_));
  }

  void putBit(bool bit) {
    if (bit) current_ = static_cast<unsigned char>(current_ | (0x80U >> used_));
    if (++used_ == 8) {
      out_ += static_cast<char>(current_);
      current_ = 0;
      used_ = 0;
    }
  }

  std::string out_;
  unsigned char current_ = 0;
  unsigned used_ = 0;  // bits of current_ in use
};

// bzip2's CRC-32: most significant bit first, polynomial 0x04C11DB7.
constexpr std::array<std::uint32_t, 256> kCrcTable = [] {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i << 24;
    for (int k = 0; k < 8; ++k) c = (c & 0x80000000U) != 0 ? (c << 1) ^ 0x04C11DB7U : c << 1;
    table[i] = c;
  }
  return table;
}();

std::uint32_t crcUpdate(std::uint32_t crc, std::string_view data) {
  for (const char c : data) crc = (crc << 8) ^ kCrcTable[(crc >> 24) ^ static_cast<unsigned char>(c)];
  return crc;
}

std::string bigEndian(std::uint32_t value) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
  return out;
}

// `prefix` and four bytes more whose bzip2 CRC is `target`. Four bytes
// reach any register value: the register after them is the one after
// four zero bytes, changed linearly by theirs.
std::string withCrc(const std::string& prefix, std::uint32_t target) {
  const std::uint32_t state = crcUpdate(0xFFFFFFFFU, prefix);
  const std::uint32_t wanted = ~target ^ crcUpdate(state, std::string(4, '\0'));
  // Column i: what the data word with bit i alone does to a zero register.
  std::array<std::uint32_t, 32> columns{};
  for (unsigned i = 0; i < 32; ++i) columns[i] = crcUpdate(0, bigEndian(std::uint32_t{1} << i));
  // Solve columns * word = wanted over GF(2): rows reduced with the words
  // that make them.
  std::array<std::uint32_t, 32> basis{};  // by leading bit: a register value
  std::array<std::uint32_t, 32> words{};  // the data word giving it
  for (unsigned i = 0; i < 32; ++i) {
    std::uint32_t value = columns[i];
    std::uint32_t word = std::uint32_t{1} << i;
    for (int bit = 31; bit >= 0 && value != 0; --bit) {
      if ((value >> bit & 1U) == 0) continue;
      if (basis[bit] == 0) {
        basis[bit] = value;
        words[bit] = word;
        break;
      }
      value ^= basis[bit];
      word ^= words[bit];
    }
  }
  std::uint32_t word = 0;
  std::uint32_t rest = wanted;
  for (int bit = 31; bit >= 0; --bit) {
    if ((rest >> bit & 1U) == 0) continue;
    rest ^= basis[bit];
    word ^= words[bit];
  }
  return prefix + bigEndian(word);
}

// A block of its own for resuming: its data's CRC is `crc`, and its bits
// are `residue` modulo 8. The block's bits and the data's size.
struct OwnBlock {
  std::string stream;  // a whole stream holding the block
  std::uint64_t blockBits = 0;
  std::size_t dataSize = 0;
};

std::optional<OwnBlock> ownBlock(unsigned level, std::uint32_t crc, unsigned residue) {
  for (std::size_t length = 0; length < 256; ++length) {
    const std::string data = withCrc(std::string(length, 'x') + std::to_string(length), crc);
    std::string stream(data.size() * 2 + 1024, '\0');
    auto size = static_cast<unsigned>(stream.size());
    // Made at level 1, which takes libbz2 the least memory; the block is the
    // same at every level, which only the stream's header names.
    if (BZ2_bzBuffToBuffCompress(stream.data(), &size, const_cast<char*>(data.data()),
                                 static_cast<unsigned>(data.size()), 1, 0, 30) != BZ_OK) {
      return std::nullopt;
    }
    stream.resize(size);
    stream[3] = static_cast<char>('0' + level);
    // The end magic and the CRC end the stream, before fewer than 8 bits
    // of padding.
    const std::uint64_t total = std::uint64_t{size} * 8;
    for (unsigned padding = 0; padding < 8; ++padding) {
      const std::uint64_t end = total - padding - 80;
      if (bitsAt(stream, end, 48) != kEndMagic || bitsAt(stream, end + 48, 32) != crc) continue;
      const std::uint64_t blockBits = end - kHeaderBits;
      if (blockBits % 8 == residue) return OwnBlock{stream, blockBits, data.size()};
      break;
    }
  }
  return std::nullopt;
}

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
    if (!piece.decoded) return {};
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

  Resumption resume(std::string_view bytes, const FoundPiece& at) const override {
    if ((at.state >> 40) == 0) return {};  // not inside a stream: members begin here
    const auto level = static_cast<unsigned>((at.state >> 32) & 0xFF);
    const auto crc = static_cast<std::uint32_t>(at.state);
    const std::optional<OwnBlock> own = ownBlock(level, crc, at.firstBit);
    // Only memory that cannot be had keeps libbz2 from making one.
    if (!own) throw std::bad_alloc();
    BitWriter head;
    head.copy(own->stream, 0, kHeaderBits + own->blockBits);
    Resumption resumption;
    if (at.firstBit != 0) {
      head.copy(bytes, at.firstBit, 8);  // the piece's own bits of its first byte
      resumption.replaced = 1;
    }
    resumption.head = head.finish();
    resumption.dropped = own->dataSize;
    return resumption;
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
    found.decoded = false;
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
      found.decoded = false;
      next_ = {false, level_, 0, 0};
      return found;
    }
    if (magic != kBlockMagic) return {};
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
    const std::uint64_t decodedBound = std::uint64_t{level_} * 100'000 * 2;
    if (decodedBound > limits_.decoded || *next / 8 + 1 > limits_.compressed) return {};
    FoundPiece found{FoundPiece::Kind::Whole, static_cast<std::size_t>((*next + 7) / 8), decodedBound};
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
    return inStream_ ? (std::uint64_t{1} << 40) | (std::uint64_t{level_} << 32) | combined_ : 0;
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
