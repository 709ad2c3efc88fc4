// Reads a bzip2 stream's bits, most significant first, from bytes in
// memory. Reads past the last byte give zero bits: a caller asks
// available() before it trusts them.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace brondel::io::bzip2 {

class BitReader {
 public:
  BitReader(const unsigned char* bytes, std::size_t size, std::uint64_t bit) : bytes_(bytes), size_(size), bit_(bit) {}

  std::uint64_t position() const { return bit_; }
  void seek(std::uint64_t bit) { bit_ = bit; }
  // None while reading is to begin past the bytes held (a stream read on
  // from a block that begins inside a byte not yet held).
  std::uint64_t available() const {
    const std::uint64_t held = std::uint64_t{size_} * 8;
    return held > bit_ ? held - bit_ : 0;
  }

  // The next 32 bits, the first the most significant, without taking them.
  std::uint32_t peek32() const {
    const std::size_t at = static_cast<std::size_t>(bit_ >> 3);
    std::uint64_t word = 0;
    if (at + 8 <= size_) {
      std::memcpy(&word, bytes_ + at, 8);
      if constexpr (std::endian::native == std::endian::little) word = byteswap(word);
    } else {
      for (std::size_t i = 0; i < 8; ++i) word = (word << 8) | (at + i < size_ ? bytes_[at + i] : 0U);
    }
    return static_cast<std::uint32_t>((word << (bit_ & 7)) >> 32);
  }

  void skip(unsigned count) { bit_ += count; }

  // The next `count` (1 to 32) bits as a number; the caller has asked
  // available().
  std::uint32_t take(unsigned count) {
    const std::uint32_t value = peek32() >> (32 - count);
    bit_ += count;
    return value;
  }

 private:
  static std::uint64_t byteswap(std::uint64_t value) { return __builtin_bswap64(value); }

  const unsigned char* bytes_;
  std::size_t size_;
  std::uint64_t bit_;
};

}  // namespace brondel::io::bzip2
