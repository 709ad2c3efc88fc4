#include "io/decode/bzip2_bits.h"

#include <bzlib.h>

#include <array>

namespace brondel::io::bzip2 {

// The bits [at, at + count) of `bytes` (count <= 57), most significant first.
std::uint64_t bitsAt(std::string_view bytes, std::uint64_t at, unsigned count) {
  std::uint64_t value = 0;
  const std::size_t first = at / 8;
  const std::size_t last = (at + count + 7) / 8;
  for (std::size_t i = first; i < last; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  const std::uint64_t spare = last * 8 - (at + count);
  return (value >> spare) & ((std::uint64_t{1} << count) - 1);
}

namespace {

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

}  // namespace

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

namespace {

// bzip2's CRC-32: most significant bit first, polynomial 0x04C11DB7,
// eight bytes a step: table k gives what a byte does followed by k zero
// bytes.
constexpr std::array<std::array<std::uint32_t, 256>, 8> kCrcTables = [] {
  std::array<std::array<std::uint32_t, 256>, 8> tables{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i << 24;
    for (int k = 0; k < 8; ++k) c = (c & 0x80000000U) != 0 ? (c << 1) ^ 0x04C11DB7U : c << 1;
    tables[0][i] = c;
  }
  for (std::size_t k = 1; k < 8; ++k) {
    for (std::uint32_t i = 0; i < 256; ++i) {
      const std::uint32_t c = tables[k - 1][i];
      tables[k][i] = (c << 8) ^ tables[0][c >> 24];
    }
  }
  return tables;
}();

std::uint32_t bigEndian32(const unsigned char* at) {
  return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) | at[3];
}

}  // namespace

std::uint32_t crcUpdate(std::uint32_t crc, std::string_view data) {
  const auto* at = reinterpret_cast<const unsigned char*>(data.data());
  const unsigned char* const end = at + data.size();
  const auto& t = kCrcTables;
  for (; end - at >= 8; at += 8) {
    const std::uint32_t a = crc ^ bigEndian32(at);
    const std::uint32_t b = bigEndian32(at + 4);
    crc = t[7][a >> 24] ^ t[6][(a >> 16) & 0xFF] ^ t[5][(a >> 8) & 0xFF] ^ t[4][a & 0xFF] ^ t[3][b >> 24] ^
          t[2][(b >> 16) & 0xFF] ^ t[1][(b >> 8) & 0xFF] ^ t[0][b & 0xFF];
  }
  for (; at < end; ++at) crc = (crc << 8) ^ t[0][(crc >> 24) ^ *at];
  return crc;
}

std::string bigEndian(std::uint32_t value) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
  return out;
}

namespace {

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

}  // namespace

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

std::optional<Resumption> resumeInStream(unsigned level, bool afterBlock, std::uint32_t crc, std::string_view bytes,
                                         unsigned firstBit) {
  if (!afterBlock) {
    // Right after the stream's header, nothing of it decoded: the header
    // itself is the lead-in, and no block need be made (which takes memory).
    return Resumption{std::string("BZh") + static_cast<char>('0' + level), 0, 0};
  }
  const std::optional<OwnBlock> own = ownBlock(level, crc, firstBit);
  if (!own) return std::nullopt;
  BitWriter head;
  head.copy(own->stream, 0, kHeaderBits + own->blockBits);
  Resumption resumption;
  if (firstBit != 0) {
    head.copy(bytes, firstBit, 8);  // the block's own bits of its first byte
    resumption.replaced = 1;
  }
  resumption.leadIn = head.finish();
  resumption.dropped = own->dataSize;
  return resumption;
}

}  // namespace brondel::io::bzip2
