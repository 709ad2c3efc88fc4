// One of a bzip2 block's Huffman codes: made from the code lengths the
// block sends (1 to 20 bits, which need not make a complete code), and
// read the way the reference decoder reads it: canonical codes taken in
// order of length, then of symbol, the shortest first, a code that runs
// past 20 bits being damage. Codes of up to kTableBits bits are looked up
// in one step; longer ones are read a bit at a time.
#pragma once

#include <array>
#include <cstdint>

#include "io/decode/bzip2_bit_reader.h"

namespace brondel::io::bzip2 {

inline constexpr unsigned kLongestCode = 20;
inline constexpr unsigned kLargestAlphabet = 258;

class HuffmanCode {
 public:
  static constexpr unsigned kTableBits = 10;

  // What next() read.
  static constexpr int kNeedsMoreBits = -1;  // the code runs past the bits there are
  static constexpr int kBadCode = -2;        // no code of 20 bits or fewer matches

  void build(const std::uint8_t* lengths, unsigned alphabetSize);

  // The next symbol, taken from `bits`; or kNeedsMoreBits (nothing taken)
  // or kBadCode.
  int next(BitReader& bits) const {
    const std::uint32_t ahead = bits.peek32();
    const std::uint16_t entry = table_[ahead >> (32 - kTableBits)];
    const unsigned length = entry >> kSymbolBits;
    if (length == 0 || length > bits.available()) return nextSlowly(bits, ahead);
    bits.skip(length);
    return entry & kSymbolMask;
  }

  // As next(), for a reader known to hold at least kLongestCode + 1 bits.
  int nextWithBits(BitReader& bits) const {
    const std::uint32_t ahead = bits.peek32();
    const std::uint16_t entry = table_[ahead >> (32 - kTableBits)];
    const unsigned length = entry >> kSymbolBits;
    if (length == 0) return nextSlowly(bits, ahead);
    bits.skip(length);
    return entry & kSymbolMask;
  }

 private:
  static constexpr unsigned kSymbolBits = 9;
  static constexpr std::uint16_t kSymbolMask = (1U << kSymbolBits) - 1;

  // The code read from the bits `ahead`, of which `available` are real: its
  // symbol and length, or kNeedsMoreBits / kBadCode in the symbol.
  struct Read {
    int symbol;
    unsigned length;
  };
  Read read(std::uint32_t ahead, std::uint64_t available) const;
  int nextSlowly(BitReader& bits, std::uint32_t ahead) const;

  // Indexed by code length: the largest code of that length, and what a
  // code of that length less gives its symbol's place in perm_.
  std::array<std::int32_t, kLongestCode + 2> limit_{};
  std::array<std::int32_t, kLongestCode + 2> base_{};
  std::array<std::uint16_t, kLargestAlphabet> perm_{};
  unsigned shortest_ = 1;
  // By the next kTableBits bits: the symbol, and the code's length (0:
  // longer than the table, or no code).
  std::array<std::uint16_t, 1U << kTableBits> table_{};
};

}  // namespace brondel::io::bzip2
