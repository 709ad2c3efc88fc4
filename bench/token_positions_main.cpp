// How fast every token's start and end in a text can be found, and
// nothing else: the first step of converting a stack as positions first,
// then each token on its own. The text is read in blocks of 4 KiB (so that
// the position arrays stay in the first-level cache), 64 bytes at a time;
// the only state carried from one window to the next is whether it ends
// inside a token. White space: bytes up to ' '.
// Usage: brondel-token-positions FILE [ROUNDS [cached]]
// Prints, for each way the CPU has, ns a token and GB/s of text (best of
// the rounds), and checks that every way finds the same positions.
// "cached": the file's first 256 KiB over and over, as many bytes in all,
// so that memory's bandwidth is left out.
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kBlock = 4096;

struct Positions {
  std::vector<std::uint32_t> starts = std::vector<std::uint32_t>(kBlock + 64);
  std::vector<std::uint32_t> ends = std::vector<std::uint32_t>(kBlock + 64);
  std::size_t startCount = 0;
  std::size_t endCount = 0;
  std::uint64_t checksum = 0;  // of every position found, so that nothing is optimised away

  // Every position into the checksum when checking; when timing, only
  // what keeps the stores from being left out.
  void endBlock(bool check) {
    if (check) {
      for (std::size_t i = 0; i < startCount; ++i) checksum += starts[i];
      for (std::size_t i = 0; i < endCount; ++i) checksum += ends[i] * 3ULL;
    } else if (startCount > 0 && endCount > 0) {
      checksum += starts[startCount - 1] + ends[endCount / 2];
    }
    startCount = endCount = 0;
  }
};

// Byte by byte, the reference.
void positionsScalar(const unsigned char* block, std::size_t size, bool& inside, Positions& out) {
  for (std::size_t i = 0; i < size; ++i) {
    const bool token = block[i] > ' ';
    if (token && !inside) out.starts[out.startCount++] = static_cast<std::uint32_t>(i);
    if (!token && inside) out.ends[out.endCount++] = static_cast<std::uint32_t>(i);
    inside = token;
  }
}

// The starts and ends of a window's tokens as bit masks.
struct Edges {
  std::uint64_t starts;
  std::uint64_t ends;
};
inline Edges edgesOf(std::uint64_t token, bool& inside) {
  const std::uint64_t before = (token << 1) | (inside ? 1U : 0U);
  inside = (token >> 63) != 0;
  return {token & ~before, ~token & before};
}

// Mask bits to positions, eight at a time unrolled.
inline std::size_t flatten(std::uint64_t mask, std::uint32_t base, std::uint32_t* out) {
  const auto count = static_cast<std::size_t>(std::popcount(mask));
  for (std::size_t i = 0; i < count; i += 8) {
    for (int k = 0; k < 8; ++k) {
      out[i + static_cast<std::size_t>(k)] = base + static_cast<std::uint32_t>(std::countr_zero(mask | (1ULL << 63)));
      mask &= mask - 1;
    }
  }
  return count;
}

__attribute__((target("avx2,bmi,bmi2,popcnt"))) void positionsAvx2(const unsigned char* block, std::size_t size,
                                                                   bool& inside, Positions& out) {
  const __m256i space = _mm256_set1_epi8(' ');
  const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
  for (std::size_t at = 0; at < size; at += 64) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + at));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + at + 32));
    // Unsigned byte > ' ' as a signed compare of both flipped.
    const auto tokenLow = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpgt_epi8(_mm256_xor_si256(low, flip), _mm256_xor_si256(space, flip))));
    const auto tokenHigh = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpgt_epi8(_mm256_xor_si256(high, flip), _mm256_xor_si256(space, flip))));
    const Edges edges = edgesOf((std::uint64_t{tokenHigh} << 32) | tokenLow, inside);
    out.startCount += flatten(edges.starts, static_cast<std::uint32_t>(at), out.starts.data() + out.startCount);
    out.endCount += flatten(edges.ends, static_cast<std::uint32_t>(at), out.ends.data() + out.endCount);
  }
}

// GCC 12 takes the undefined inputs inside its own AVX-512 intrinsics for
// uninitialised values.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#define BRONDEL_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,popcnt")))

// Up to 32 starts (or ends) a window: the mask's positions compressed out
// of an index vector, widened, stored as two times 16.
BRONDEL_AVX512 std::size_t storePositions(std::uint64_t mask, __m512i index, std::uint32_t base, std::uint32_t* to) {
  const __m512i packed = _mm512_maskz_compress_epi8(mask, index);
  const __m512i offset = _mm512_set1_epi32(static_cast<int>(base));
  const auto count = static_cast<std::size_t>(std::popcount(mask));
  _mm512_storeu_si512(to, _mm512_add_epi32(_mm512_cvtepu8_epi32(_mm512_castsi512_si128(packed)), offset));
  // More than 16 a window only where the tokens are a byte or two long.
  if (count > 16) {
    _mm512_storeu_si512(to + 16, _mm512_add_epi32(_mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(packed, 1)), offset));
  }
  return count;
}

BRONDEL_AVX512 void positionsAvx512(const unsigned char* block, std::size_t size, bool& inside, Positions& out) {
  alignas(64) unsigned char indices[64];
  for (int i = 0; i < 64; ++i) indices[i] = static_cast<unsigned char>(i);
  const __m512i index = _mm512_load_si512(indices);
  const __m512i space = _mm512_set1_epi8(' ');
  for (std::size_t at = 0; at < size; at += 64) {
    const __m512i bytes = _mm512_loadu_si512(block + at);
    const std::uint64_t token = _mm512_cmpgt_epu8_mask(bytes, space);
    const Edges edges = edgesOf(token, inside);
    const auto base = static_cast<std::uint32_t>(at);
    out.startCount += storePositions(edges.starts, index, base, out.starts.data() + out.startCount);
    out.endCount += storePositions(edges.ends, index, base, out.ends.data() + out.endCount);
  }
}

using Way = void (*)(const unsigned char*, std::size_t, bool&, Positions&);

struct Timed {
  double seconds;
  std::uint64_t tokens;
  std::uint64_t checksum;
};

// Blocks of `text`, as many as it holds, taken from its first `region`
// bytes over and over.
Timed run(Way way, const std::string& text, std::size_t region, bool check) {
  Positions out;
  bool inside = false;
  std::uint64_t tokens = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const auto start = std::chrono::steady_clock::now();
  const std::size_t regionBlocks = std::max<std::size_t>(1, std::min(region, text.size()) / kBlock);
  for (std::size_t block = 0; block < text.size() / kBlock; ++block) {
    way(bytes + block % regionBlocks * kBlock, kBlock, inside, out);
    tokens += out.startCount;
    out.endBlock(check);
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return {took.count(), tokens, out.checksum};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: brondel-token-positions FILE [ROUNDS]\n");
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::size_t region = argc > 3 && std::string(argv[3]) == "cached" ? std::size_t{256} << 10 : text.size();
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  struct Named {
    const char* name;
    Way way;
    bool usable;
  };
  __builtin_cpu_init();
  const Named ways[] = {
      {"scalar", positionsScalar, true},
      {"AVX2, tzcnt", positionsAvx2, static_cast<bool>(__builtin_cpu_supports("avx2"))},
      {"AVX-512 VBMI2, vpcompressb", positionsAvx512,
       static_cast<bool>(__builtin_cpu_supports("avx512vbmi2")) &&
           static_cast<bool>(__builtin_cpu_supports("avx512bw"))},
  };
  const Timed reference = run(positionsScalar, text, region, true);
  for (const Named& named : ways) {
    if (!named.usable) continue;
    const Timed checked = run(named.way, text, region, true);
    if (checked.checksum != reference.checksum || checked.tokens != reference.tokens) {
      std::fprintf(stderr, "%s: positions differ from the scalar way\n", named.name);
      return 1;
    }
    double best = 1e9;
    Timed timed{};
    for (int round = 0; round < rounds; ++round) {
      timed = run(named.way, text, region, false);
      best = std::min(best, timed.seconds);
    }
    const std::size_t timedBytes = text.size() / kBlock * kBlock;
    std::printf("%-28s %6.2f ns a token  %5.2f GB/s  (%llu tokens)\n", named.name, best * 1e9 / double(timed.tokens),
                static_cast<double>(timedBytes) / best / 1e9, static_cast<unsigned long long>(timed.tokens));
  }
  return 0;
}
