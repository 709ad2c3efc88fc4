// Counting line feeds in a block, for the line numbers of reports.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace brondel {

// The number of line feeds (0x0A) in [p, end). Every block passes through
// here once, so where the target allows (SSE2 is part of every x86-64) it
// compares 64 bytes a round and adds the matches into per-byte counters,
// which are summed before they can overflow (4 a round, at most 63 rounds).
inline std::uint64_t countLineFeeds(const char* p, const char* end) {
  std::uint64_t count = 0;
#if defined(__SSE2__)
  constexpr std::ptrdiff_t kRound = 64;
  const __m128i lineFeed = _mm_set1_epi8('\n');
  const auto matches = [&lineFeed](const char* at) {
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), lineFeed);  // a match is -1
  };
  while (end - p >= kRound) {
    const std::ptrdiff_t rounds = std::min<std::ptrdiff_t>((end - p) / kRound, 63);
    __m128i perByte = _mm_setzero_si128();
    for (std::ptrdiff_t i = 0; i < rounds; ++i, p += kRound) {
      const __m128i pair1 = _mm_add_epi8(matches(p), matches(p + 16));
      const __m128i pair2 = _mm_add_epi8(matches(p + 32), matches(p + 48));
      perByte = _mm_sub_epi8(perByte, _mm_add_epi8(pair1, pair2));
    }
    const __m128i sums = _mm_sad_epu8(perByte, _mm_setzero_si128());  // two 64-bit lane sums
    count += static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  return count + static_cast<std::uint64_t>(std::count(p, end, '\n'));
}

}  // namespace brondel
