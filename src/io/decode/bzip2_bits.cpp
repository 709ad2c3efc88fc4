#include "io/decode/bzip2_bits.h"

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

}  // namespace brondel::io::bzip2
