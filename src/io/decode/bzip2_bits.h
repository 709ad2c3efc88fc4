// The bits of a bzip2 stream, as its block finder needs them: the magics
// that begin a block or the stream's end, at any bit; bits written one run
// after another; bzip2's CRC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brondel::io::bzip2 {

constexpr std::uint64_t kBlockMagic = 0x314159265359;
constexpr std::uint64_t kEndMagic = 0x177245385090;
constexpr std::size_t kHeaderBits = 32;  // "BZh" and the block size digit

// The bits [at, at + count) of `bytes` (count <= 57), most significant first.
std::uint64_t bitsAt(std::string_view bytes, std::uint64_t at, unsigned count);

// The bit at which the first magic (a block's or the end's) that begins
// at a bit from `from` on and lies whole in `bytes` begins.
std::optional<std::uint64_t> findMagic(std::string_view bytes, std::uint64_t from);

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

// bzip2's CRC-32 (most significant bit first, polynomial 0x04C11DB7) of
// `data` from the register `crc`.
std::uint32_t crcUpdate(std::uint32_t crc, std::string_view data);

}  // namespace brondel::io::bzip2
