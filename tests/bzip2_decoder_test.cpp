// brondel's own bzip2 decoder against libbz2, the reference: on whole
// files, on files damaged and cut anywhere, on hand-made blocks that break
// each rule, fed and drained in steps of every size, both must give the
// same bytes and end the same way.
#include "io/decode/bzip2_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "io/decode/bzip2_bits.h"
#include "io/decode/decoder.h"
#include "support/compress_support.h"
#include "support/decoder_run.h"
#include "support/libbz2_decoder.h"
#include "support/test_support.h"

namespace brondel {
namespace {

struct Steps {
  std::size_t input;
  std::size_t output;
};
constexpr Steps kSteps[] = {{1 << 20, 1 << 20}, {1, 7}, {4096, 1}, {333, 100'000}};

// The walk's chunk sizes tried: the decoder's own, and chunks so small
// that blocks of a few bytes walk in chains, whose ends all fall at a
// chunk's end.
constexpr std::uint32_t kWalkChunks[] = {io::bzip2::kWalkChunk, 1, 7};

void expectSameAsLibbz2(const std::string& what, std::string_view bytes, const Steps& steps) {
  const auto reference = test::makeLibbz2Decoder();
  const test::DecoderRun theirs = test::runDecoder(*reference, bytes, steps.input, steps.output);
  for (const std::uint32_t chunk : kWalkChunks) {
    const auto own = io::makeBzip2Decoder(chunk);
    const test::DecoderRun ours = test::runDecoder(*own, bytes, steps.input, steps.output);
    const std::string where = what + " (walk chunks of " + std::to_string(chunk) + ")";
    EXPECT_EQ(std::string(test::endName(ours.end)), test::endName(theirs.end)) << where;
    EXPECT_EQ(ours.consumed, theirs.consumed) << where;
    EXPECT_EQ(ours.error, theirs.error) << where;
    EXPECT_EQ(ours.decoded.size(), theirs.decoded.size()) << where;
    EXPECT_TRUE(ours.decoded == theirs.decoded) << where << ": the decoded bytes differ";
  }
}

std::string randomBytes(std::size_t size, std::uint32_t seed, unsigned alphabet = 256) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random() % alphabet);
  return out;
}

// Runs of every length around the run coding's four and 255 + 4.
std::string runsOfEveryLength() {
  std::string out;
  for (int length = 1; length < 600; ++length)
    out += std::string(static_cast<std::size_t>(length), static_cast<char>('a' + length % 7));
  return out;
}

struct Sample {
  std::string what;
  std::string bytes;
};

// Counting, as seq does: blocks of many short chains' worth.
std::string counting() {
  std::string text = test::numberedHeader();
  for (int i = 1; text.size() < 450'000; ++i) text += std::to_string(i) + ".000000\n";
  return text;
}

std::vector<Sample> wholeSamples() {
  const std::string stack = test::largeStack().substr(0, 400'000);
  return {
      {"counting, blocks of 100 kB", test::bzip2Bytes(counting(), 1)},
      {"empty", test::bzip2Bytes("")},
      {"one byte", test::bzip2Bytes("x")},
      {"four equal bytes", test::bzip2Bytes("aaaa")},
      {"a long run", test::bzip2Bytes(std::string(1'000'000, 'z'), 9)},
      {"runs of every length", test::bzip2Bytes(runsOfEveryLength())},
      {"every byte value", test::bzip2Bytes(randomBytes(5000, 1))},
      {"random bytes, blocks of 100 kB", test::bzip2Bytes(randomBytes(300'000, 2), 1)},
      {"two letters", test::bzip2Bytes(randomBytes(250'000, 3, 2), 2)},
      {"a stack, level 1", test::bzip2Bytes(stack, 1)},
      {"a stack, level 9", test::bzip2Bytes(stack, 9)},
  };
}

TEST(Bzip2Decoder, WholeFilesAsLibbz2) {
  for (const Sample& sample : wholeSamples()) {
    for (const Steps& steps : kSteps) {
      expectSameAsLibbz2(sample.what + " in steps of " + std::to_string(steps.input), sample.bytes, steps);
    }
    // Followed by more bytes: the member's end is where libbz2 finds it.
    expectSameAsLibbz2(sample.what + " then more", sample.bytes + "BZh9more", kSteps[0]);
  }
}

TEST(Bzip2Decoder, DamagedAndCutAsLibbz2) {
  std::mt19937 random(7);
  for (const Sample& sample : wholeSamples()) {
    const std::string& bytes = sample.bytes;
    for (int i = 0; i < 16; ++i) {
      std::string damaged = bytes;
      const std::size_t at = random() % bytes.size();
      damaged[at] = static_cast<char>(damaged[at] ^ (1U << (random() % 8)));
      // Byte by byte only through the smaller files, which are as many.
      const auto step = static_cast<std::size_t>(i) % std::size(kSteps);
      const Steps& steps = bytes.size() < 50'000 ? kSteps[step] : kSteps[step % 2 == 0 ? 0 : 3];
      expectSameAsLibbz2(sample.what + ", bit flipped at " + std::to_string(at), damaged, steps);
      expectSameAsLibbz2(sample.what + ", cut at " + std::to_string(at), bytes.substr(0, at), steps);
    }
  }
}

// Streams one after another through one decoder, as a file of several
// streams is read: each stream's blocks are held to its own level, however
// much room an earlier stream's larger level left.
TEST(Bzip2Decoder, EachStreamHeldToItsOwnLevelAsLibbz2) {
  const std::string text = randomBytes(176'000, 5, 16);  // one block of 176 kB: over level 1's 100 kB
  std::string claimsLevel1 = test::bzip2Bytes(text, 9);
  claimsLevel1[3] = '1';
  struct Row {
    std::string what;
    std::string first;
    std::string second;
    bool secondWhole;
  };
  const Row rows[] = {
      {"level 9, then a stream that says level 1 and holds 176 kB", test::bzip2Bytes(text, 9), claimsLevel1, false},
      {"level 1, then level 9", test::bzip2Bytes(text, 1), test::bzip2Bytes(text, 9), true},
      {"level 9, then level 2", test::bzip2Bytes(text, 9), test::bzip2Bytes(text, 2), true},
  };
  for (const Row& row : rows) {
    const auto reference = test::makeLibbz2Decoder();
    const test::DecoderRun theirsFirst = test::runDecoder(*reference, row.first, 1 << 20, 1 << 20);
    const test::DecoderRun theirs = test::runDecoder(*reference, row.second, 1 << 20, 1 << 20);
    ASSERT_EQ(theirsFirst.end, test::DecoderRun::End::Member) << row.what;
    EXPECT_EQ(theirs.end == test::DecoderRun::End::Member, row.secondWhole) << row.what;
    for (const std::uint32_t chunk : kWalkChunks) {
      const auto own = io::makeBzip2Decoder(chunk);
      const test::DecoderRun first = test::runDecoder(*own, row.first, 1 << 20, 1 << 20);
      const test::DecoderRun ours = test::runDecoder(*own, row.second, 1 << 20, 1 << 20);
      EXPECT_EQ(first, theirsFirst) << row.what;
      EXPECT_EQ(std::string(test::endName(ours.end)), test::endName(theirs.end)) << row.what;
      EXPECT_EQ(ours.error, theirs.error) << row.what;
      EXPECT_TRUE(ours.decoded == theirs.decoded) << row.what << ": the decoded bytes differ";
    }
  }
}

// A randomised block (libbz2 reads on from it) at the start of a stream
// and after others, whole or cut.
TEST(Bzip2Decoder, RandomisedBlocksAsLibbz2) {
  for (const Sample& sample : wholeSamples()) {
    const std::vector<std::uint64_t> blocks = test::bitsOfMagic(sample.bytes, test::kBzip2BlockMagic);
    for (const std::uint64_t block : blocks) {
      std::string randomised = sample.bytes;
      const std::uint64_t bit = block + 48 + 32;
      randomised[bit / 8] = static_cast<char>(randomised[bit / 8] | (0x80U >> (bit % 8)));
      const std::string what = sample.what + ", randomised at bit " + std::to_string(block);
      expectSameAsLibbz2(what, randomised, kSteps[0]);
      expectSameAsLibbz2(what + ", in steps", randomised, kSteps[3]);
      expectSameAsLibbz2(what + ", cut", randomised.substr(0, randomised.size() - 3), kSteps[3]);
    }
  }
}

// Every bit of a small file's header and first symbols flipped in turn:
// the byte map, the code counts, selectors and lengths, all damaged.
TEST(Bzip2Decoder, EveryHeaderBitFlippedAsLibbz2) {
  const std::string bytes = test::bzip2Bytes(test::smallStack() + runsOfEveryLength().substr(0, 3000));
  for (std::size_t bit = 32; bit < std::min<std::size_t>(bytes.size() * 8, 1600); ++bit) {
    std::string damaged = bytes;
    damaged[bit / 8] = static_cast<char>(damaged[bit / 8] ^ (0x80U >> (bit % 8)));
    expectSameAsLibbz2("bit " + std::to_string(bit) + " flipped", damaged, kSteps[bit % std::size(kSteps)]);
  }
}

// A block made by hand, field by field, each valid unless a row changes
// it: bytes 'a' and 'b' in use, two codes of 2-bit lengths, the symbols
// coded with the first selector's code. Symbols: 0 and 1 the run symbols,
// 2 the byte at place 1 of the move-to-front list, 3 the block's end.
struct HandMadeBlock {
  unsigned level = 1;
  bool randomised = false;
  std::uint32_t origin = 0;
  std::vector<unsigned> bytesInUse = {'a', 'b'};
  unsigned groups = 2;
  unsigned selectorCount = 1;
  std::vector<unsigned> selectors = {0};  // places in the list of codes, in unary
  std::vector<std::vector<unsigned>> lengths = {{2, 2, 2, 2}, {2, 2, 2, 2}};
  std::vector<unsigned> symbols = {2, 0, 2, 3};  // "b", a run of one "b" again, "a": "bba", of "abb"
  std::string rawSymbolBits;                     // when not empty, the symbols' bits as they are

  std::string stream(std::string_view text) const {
    io::bzip2::BitWriter out;
    out.put(0x425A6830 + level, 32);
    out.put(io::bzip2::kBlockMagic, 48);
    const std::uint32_t crc = ~io::bzip2::crcUpdate(0xFFFFFFFFU, text);
    out.put(crc, 32);
    out.put(randomised ? 1 : 0, 1);
    out.put(origin, 24);
    std::uint32_t ranges = 0;
    for (const unsigned byte : bytesInUse) ranges |= 0x8000U >> (byte / 16);
    out.put(ranges, 16);
    for (unsigned range = 0; range < 16; ++range) {
      if ((ranges & (0x8000U >> range)) == 0) continue;
      std::uint32_t used = 0;
      for (const unsigned byte : bytesInUse) {
        if (byte / 16 == range) used |= 0x8000U >> (byte % 16);
      }
      out.put(used, 16);
    }
    out.put(groups, 3);
    out.put(selectorCount, 15);
    for (const unsigned place : selectors) out.put(((1U << place) - 1) << 1, place + 1);
    for (const std::vector<unsigned>& code : lengths) {
      unsigned length = code.empty() ? 1 : code[0];
      out.put(length, 5);
      for (const unsigned wanted : code) {
        for (; length < wanted; ++length) out.put(2, 2);
        for (; length > wanted; --length) out.put(3, 2);
        out.put(0, 1);
      }
    }
    if (!rawSymbolBits.empty()) {
      for (const char bit : rawSymbolBits) out.put(bit == '1' ? 1 : 0, 1);
    } else {
      const std::vector<unsigned>& code = lengths[0];
      for (const unsigned symbol : symbols) out.put(canonicalCode(code, symbol), code[symbol]);
    }
    out.put(io::bzip2::kEndMagic, 48);
    out.put(crc, 32);
    return out.finish();
  }

  // A symbol's code: codes given in order of length, then of symbol.
  static std::uint32_t canonicalCode(const std::vector<unsigned>& lengths, unsigned wanted) {
    std::uint32_t code = 0;
    for (unsigned length = 1; length <= 20; ++length) {
      for (unsigned symbol = 0; symbol < lengths.size(); ++symbol) {
        if (lengths[symbol] != length) continue;
        if (symbol == wanted) return code;
        ++code;
      }
      code <<= 1;
    }
    return 0;
  }
};

TEST(Bzip2Decoder, HandMadeBlocksAsLibbz2) {
  struct Row {
    std::string what;
    std::function<void(HandMadeBlock&)> change;
    bool whole;  // libbz2 takes it
  };
  const auto runOf = [](unsigned symbol, std::size_t count) { return std::vector<unsigned>(count, symbol); };
  const Row rows[] = {
      {"as made", [](HandMadeBlock&) {}, true},
      // Too short for randomising to change a byte.
      {"randomised", [](HandMadeBlock& b) { b.randomised = true; }, true},
      {"a code length of 21", [](HandMadeBlock& b) { b.lengths[1][2] = 21; }, false},
      {"a code length of 0", [](HandMadeBlock& b) { b.lengths[1][3] = 0; }, false},
      {"a first code length of 0",
       [](HandMadeBlock& b) {
         b.lengths[0] = {0, 2, 2, 2};
       },
       false},
      {"one code", [](HandMadeBlock& b) { b.groups = 1; }, false},
      {"seven codes", [](HandMadeBlock& b) { b.groups = 7; }, false},
      {"no selector", [](HandMadeBlock& b) { b.selectorCount = 0; }, false},
      {"a selector past the codes", [](HandMadeBlock& b) { b.selectors = {2}; }, false},
      {"no byte in use",
       [](HandMadeBlock& b) {
         b.bytesInUse.clear();
         b.lengths = {{2, 2}, {2, 2}};
       },
       false},
      {"the origin at the block's end", [](HandMadeBlock& b) { b.origin = 3; }, false},
      {"the origin past what the level allows", [](HandMadeBlock& b) { b.origin = 100'011; }, false},
      {"the origin just within what the level allows", [](HandMadeBlock& b) { b.origin = 100'010; }, false},
      {"symbols past the last selector",
       [&](HandMadeBlock& b) {
         b.symbols = runOf(2, 51);
         b.symbols.push_back(3);
       },
       false},
      {"more selectors than a block can use",
       [](HandMadeBlock& b) {
         b.selectorCount = 18'100;
         b.selectors.assign(18'100, 0);
       },
       true},
      // RUNB 17 times: a run of 2^18 - 2 bytes, over the 100,000 of level 1.
      {"a run longer than the block",
       [&](HandMadeBlock& b) {
         b.symbols = runOf(1, 17);
         b.symbols.push_back(3);
       },
       false},
      // 22 run symbols: a weight past any block, rejected before it overflows.
      {"a run that would overflow",
       [&](HandMadeBlock& b) {
         b.level = 9;
         b.selectorCount = 2;
         b.selectors = {0, 0};
         b.symbols = runOf(0, 22);
         b.symbols.push_back(3);
       },
       false},
      {"a block one byte longer than its level",
       [&](HandMadeBlock& b) {
         // RUNA RUNB ... making 100,000, then one byte more.
         b.symbols.clear();
         for (std::uint32_t n = 100'000 + 1, bit = 0; n > 0; ++bit) {
           const unsigned digit = (n & 1U) != 0 ? 0 : 1;  // bijective base 2: RUNA 1, RUNB 2
           b.symbols.push_back(digit);
           n = (n - (digit + 1)) >> 1;
         }
         b.symbols.push_back(2);
         b.symbols.push_back(3);
         b.selectorCount = 2;
         b.selectors = {0, 0};
       },
       false},
      // One-bit codes for four symbols: oversubscribed; read as the
      // canonical limits make them.
      {"an oversubscribed code",
       [](HandMadeBlock& b) {
         b.lengths[0] = {1, 1, 1, 1};
         b.rawSymbolBits = "1010110111";
       },
       false},
      // Three-bit codes for four symbols: half the codes unused; one read.
      {"a code that is not complete",
       [](HandMadeBlock& b) {
         b.lengths[0] = {3, 3, 3, 3};
         b.rawSymbolBits = "010000111";
       },
       false},
      {"a code that is not complete, cut within the unused code",
       [](HandMadeBlock& b) {
         b.lengths[0] = {3, 3, 3, 3};
         b.rawSymbolBits = "0101111111";
       },
       false},
  };
  for (const Row& row : rows) {
    HandMadeBlock block;
    row.change(block);
    const std::string stream = block.stream("abb");
    const auto reference = test::makeLibbz2Decoder();
    const test::DecoderRun theirs = test::runDecoder(*reference, stream, 1 << 20, 1 << 20);
    EXPECT_EQ(theirs.end == test::DecoderRun::End::Member, row.whole) << row.what << ": " << test::endName(theirs.end);
    for (const Steps& steps : kSteps) expectSameAsLibbz2(row.what, stream, steps);
    // Cut anywhere, the same.
    for (std::size_t cut = 0; cut < stream.size(); ++cut)
      expectSameAsLibbz2(row.what + ", cut", stream.substr(0, cut), kSteps[cut % 4]);
  }
}

}  // namespace
}  // namespace brondel
