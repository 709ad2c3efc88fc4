/*
 * Builds canonical Huffman decoding tables from a block's code lengths and reads symbols with
 * them. build() fills perm_, limit_ and base_, then fills table_ by calling read() on every
 * kTableBits-bit prefix, so it must run before next() or nextWithBits(). Codes the table cannot
 * resolve fall back to nextSlowly(), which tries one length at a time.
 */
#include "io/decode/bzip2_huffman.h"

#include <algorithm>

namespace brondel::io::bzip2 {

void HuffmanCode::build(const std::uint8_t* lengths, unsigned alphabetSize) {
  const auto [shortest, longest] = std::minmax_element(lengths, lengths + alphabetSize);
  shortest_ = *shortest;
  const unsigned longestLength = *longest;
  // Symbols by length, then by value.
  unsigned places = 0;
  for (unsigned length = shortest_; length <= longestLength; ++length) {
    for (unsigned symbol = 0; symbol < alphabetSize; ++symbol) {
      if (lengths[symbol] == length) perm_[places++] = static_cast<std::uint16_t>(symbol);
    }
  }
  // count[l]: the codes shorter than l; then the canonical limits. Codes
  // that oversubscribe a length run on into the next lengths' places,
  // exactly as the limits make them.
  std::array<std::int32_t, kLongestCode + 2> shorter{};
  // Counting each length at index length + 1 makes the prefix sums below give, at each length, the
  // number of codes strictly shorter.
  for (unsigned symbol = 0; symbol < alphabetSize; ++symbol) ++shorter[lengths[symbol] + 1];
  for (unsigned length = 1; length < shorter.size(); ++length) shorter[length] += shorter[length - 1];
  limit_.fill(0);
  base_ = shorter;
  std::int32_t code = 0;
  // For lengths {2,1,3,3} (symbols 0 to 3), perm_ is {1,0,2,3}, the limits are 0, 2 and 7, and
  // base_ is 1 at length 2 and 4 at length 3. The bits 110 stop at length 3 as code 6, at place 6
  // - 4 = 2, which is symbol 2.
  for (unsigned length = shortest_; length <= longestLength; ++length) {
    code += shorter[length + 1] - shorter[length];
    limit_[length] = code - 1;
    code <<= 1;
  }
  for (unsigned length = shortest_ + 1; length <= longestLength; ++length) {
    base_[length] = ((limit_[length - 1] + 1) << 1) - shorter[length];
  }
  for (std::uint32_t index = 0; index < table_.size(); ++index) {
    // A code longer than kTableBits comes back as kNeedsMoreBits here, so its entry stays 0 and
    // next() falls back to read().
    const Read found = read(index << (32 - kTableBits), kTableBits);
    table_[index] = found.symbol >= 0 ? static_cast<std::uint16_t>((found.length << kSymbolBits) | found.symbol) : 0;
  }
}

HuffmanCode::Read HuffmanCode::read(std::uint32_t ahead, std::uint64_t available) const {
  unsigned length = shortest_;
  if (available < length) return {kNeedsMoreBits, 0};
  auto code = static_cast<std::int32_t>(ahead >> (32 - length));
  while (true) {
    if (length > kLongestCode) return {kBadCode, 0};
    if (code <= limit_[length]) break;
    ++length;
    if (available < length) return {kNeedsMoreBits, 0};
    code = static_cast<std::int32_t>(ahead >> (32 - length));
  }
  const std::int32_t place = code - base_[length];
  if (place < 0 || place >= static_cast<std::int32_t>(kLargestAlphabet)) return {kBadCode, 0};
  return {perm_[static_cast<unsigned>(place)], length};
}

int HuffmanCode::nextSlowly(BitReader& bits, std::uint32_t ahead) const {
  const Read found = read(ahead, bits.available());
  // Bits are skipped only on success, so after kNeedsMoreBits the reader is untouched and can be
  // refilled and read again.
  if (found.symbol >= 0) bits.skip(found.length);
  return found.symbol;
}

}  // namespace brondel::io::bzip2
