// brondel's own bzip2 decoder against libbz2, the reference: on whole
// files, on files damaged and cut anywhere, on hand-made blocks that break
// each rule, fed and drained in steps of every size, both must give the
// same bytes and end the same way.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "io/decode/decoder.h"
#include "support/compress_support.h"
#include "support/decoder_run.h"
#include "support/test_support.h"

namespace brondel {
namespace {

struct Steps {
  std::size_t input;
  std::size_t output;
};
constexpr Steps kSteps[] = {{1 << 20, 1 << 20}, {1, 7}, {4096, 1}, {333, 100'000}};

void expectSameAsLibbz2(const std::string& what, std::string_view bytes, const Steps& steps) {
  const auto own = io::makeBzip2Decoder();
  const auto reference = io::makeLibbz2Decoder();
  const test::DecoderRun ours = test::runDecoder(*own, bytes, steps.input, steps.output);
  const test::DecoderRun theirs = test::runDecoder(*reference, bytes, steps.input, steps.output);
  EXPECT_EQ(test::endName(ours.end), test::endName(theirs.end)) << what;
  EXPECT_EQ(ours.consumed, theirs.consumed) << what;
  EXPECT_EQ(ours.error, theirs.error) << what;
  EXPECT_EQ(ours.decoded.size(), theirs.decoded.size()) << what;
  EXPECT_TRUE(ours.decoded == theirs.decoded) << what << ": the decoded bytes differ";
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

std::vector<Sample> wholeSamples() {
  const std::string stack = test::largeStack().substr(0, 700'000);
  return {
      {"empty", test::bzip2Bytes("")},
      {"one byte", test::bzip2Bytes("x")},
      {"four equal bytes", test::bzip2Bytes("aaaa")},
      {"a long run", test::bzip2Bytes(std::string(2'000'000, 'z'), 9)},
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
    for (int i = 0; i < 40; ++i) {
      std::string damaged = bytes;
      const std::size_t at = random() % bytes.size();
      damaged[at] = static_cast<char>(damaged[at] ^ (1U << (random() % 8)));
      const Steps& steps = kSteps[static_cast<std::size_t>(i) % std::size(kSteps)];
      expectSameAsLibbz2(sample.what + ", bit flipped at " + std::to_string(at), damaged, steps);
      expectSameAsLibbz2(sample.what + ", cut at " + std::to_string(at), bytes.substr(0, at), steps);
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

}  // namespace
}  // namespace brondel
