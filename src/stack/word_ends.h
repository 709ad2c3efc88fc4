// Counting the words of a stack's text that have ended: a word (a keyword
// or a number) ends at the white-space byte after it. The decoding stage
// counts them in the text it gives out, so that the number of whole items
// that lie in the text a checksum vouched for is known afterwards, whoever
// decoded it and however the text was cut into reads.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "io/decode/decoded_ledger.h"
#include "numbers/char_class.h"

namespace brondel {

class WordEnds final : public io::TextTally {
 public:
  void add(std::string_view bytes) override {
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
#if defined(__SSE2__)
    // 64 bytes a round: a bit for each white-space byte, and a word ends
    // at each such bit whose byte before is no white space.
    while (end - p >= 64) {
      const std::uint64_t space = spaceBits(p);
      const std::uint64_t spaceBefore = (space << 1) | (lastWasSpace_ ? 1 : 0);
      count_ += static_cast<std::uint64_t>(std::popcount(space & ~spaceBefore));
      lastWasSpace_ = (space >> 63) != 0;
      p += 64;
    }
#endif
    for (; p != end; ++p) {
      const bool space = isSpaceByte(*p);
      count_ += space && !lastWasSpace_ ? 1 : 0;
      lastWasSpace_ = space;
    }
  }

  std::uint64_t count() const override { return count_; }

 private:
#if defined(__SSE2__)
  // Bit i set when p[i] is white space: a space, or a byte from \t to \r.
  static std::uint64_t spaceBits(const char* p) {
    const __m128i blank = _mm_set1_epi8(' ');
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i controls = _mm_set1_epi8('\r' - '\t');
    std::uint64_t bits = 0;
    for (std::ptrdiff_t i = 0; i < 4; ++i) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
      const __m128i fromTab = _mm_sub_epi8(bytes, tab);
      const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(fromTab, controls), fromTab);  // \t..\r
      const __m128i space = _mm_or_si128(control, _mm_cmpeq_epi8(bytes, blank));
      bits |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(space))) << (16 * i);
    }
    return bits;
  }
#endif

  std::uint64_t count_ = 0;
  // The text so far ends in white space; at the start, what comes first
  // begins a word or is white space before one.
  bool lastWasSpace_ = true;
};

}  // namespace brondel
