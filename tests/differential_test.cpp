// The fast conversion against the literal model, on the same bytes, at
// every block size: a difference is a bug in one of the two.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "random_stack.h"
#include "test_support.h"

namespace brondel {
namespace {

// Converts `ascii` both ways and reports the first disagreement.
void expectSameAsModel(const std::string& ascii, Format format, const ConversionOptions& options) {
  const model::ModelResult expected = model::convertLiterally(ascii, format);
  const test::Outcome got = test::convertBytes(ascii, format, options);
  if (got.bytes == expected.bytes && got.status == test::expectedStatus(expected.status) &&
      got.earlyEnd == expected.earlyEnd && got.headerEntries == expected.headerEntries) {
    return;
  }
  std::size_t firstDiff = 0;
  while (firstDiff < got.bytes.size() && firstDiff < expected.bytes.size() &&
         got.bytes[firstDiff] == expected.bytes[firstDiff]) {
    ++firstDiff;
  }
  ADD_FAILURE() << "format " << formatName(format) << ", block size " << options.blockSize << ", " << options.threads
                << " threads, chunk size " << options.chunkSize << ": output " << got.bytes.size() << " bytes vs model "
                << expected.bytes.size() << ", first difference at byte " << firstDiff << ", status "
                << static_cast<int>(got.status) << " vs model " << static_cast<int>(expected.status)
                << ", early end at line " << got.earlyEnd.line << " " << testing::PrintToString(got.earlyEnd.word)
                << " vs model " << expected.earlyEnd.line << " " << testing::PrintToString(expected.earlyEnd.word)
                << ", header entries " << got.headerEntries << " vs model " << expected.headerEntries << "\ninput ("
                << ascii.size() << " bytes): " << testing::PrintToString(ascii.substr(0, 400));
}

void expectSameAsModelEverywhere(const std::string& ascii) {
  for (const Format format : test::kBinaryFormats) {
    for (const std::size_t blockSize : test::kBlockSizes) {
      ConversionOptions options;
      options.blockSize = blockSize;
      options.outputBufferSize = blockSize < 8 ? 8 : 4096;
      expectSameAsModel(ascii, format, options);
    }
  }
}

// The same through the parallel pipeline, with one thread count and chunk
// size for each `variant`, so that a run of stacks goes through them all.
void expectSameAsModelInParallel(const std::string& ascii, std::size_t variant) {
  const unsigned threads = test::kThreadCounts[variant % std::size(test::kThreadCounts)];
  const std::size_t chunkSize =
      test::kChunkSizes[variant / std::size(test::kThreadCounts) % std::size(test::kChunkSizes)];
  for (const Format format : test::kBinaryFormats) {
    expectSameAsModel(ascii, format, test::parallelOptions(threads, chunkSize, 1 + variant % 97));
  }
}

TEST(DifferentialTest, FixedStacks) {
  using namespace std::string_literals;
  const std::string header = test::numberedHeader();
  const std::string stacks[] = {
      "",
      "\n",
      header,
      header + "1.5 -2\n",
      header + "1.5 -2",
      header + "1,5 2\n",
      header + "1 1e39 2\n",
      header + "1e-50 2.5e-324 1.4e-45 7e-46 -0\n",
      header + "1e 2\n",
      header + "1e5e5 1.2.3 .5 5. -.5 +.5\n",
      header + "1 3-4 1.000000-100 1..2 7\n",
      header + "1e-5.5 2\n",
      header + ".5.5 2\n",
      header + "1+2\n",
      header + "1.-.2",
      "a 1 b 2 c 3-4 d 4\n",
      "a 1 b 2\nc 1e-5.5\n",
      header + "0x1p3 inf nan\n",
      "a 1\nb 2\nc 3\n",
      "a 5 b",
      "a 5 b x 1 2\n",
      "a 5 b 1e39 c 1\n",
      "a\0"
      "1 b 2"s,
      header + "00000000000000000000000000000000000000000000000000000000000000000001.5e-1\n",
      header + "9007199254740993 16777217 0.1 0.2 0.30000000000000004\n",
      // Where the values end: end markers, and items with data after them.
      header + "1 2 END\n",
      header + "1 2\r\n---\r\n\r\n",
      header + "1 2 END 4 5\n",
      header + "1 NaN\n",
      header + "1 NaN 2\n",
      header + "1 2 -inf -inf\n",
      header + "1 2 END nan(x",
      header + "1 2 END infinityx Infinit\n",
      header + "1\r\n1.0D+03\r\n2\r\n",
      header + "1-2,5 3\n",
      header + "1 " + std::string(100, 'x') + " 2\n",
      header + "1 " + std::string(100, '7') + "e99999 2\n",
      header + "1 \"\\\x01\xfe 2\n",
      "a 1 b 2 c 3 d 4 e 5 f 6 g 7 h 8 i 9 j 10 k 11 l 12,5\n",
  };
  for (const std::string& ascii : stacks) {
    expectSameAsModelEverywhere(ascii);
    for (std::size_t variant = 0; variant < std::size(test::kThreadCounts) * std::size(test::kChunkSizes); ++variant) {
      expectSameAsModelInParallel(ascii, variant);
    }
  }
}

TEST(DifferentialTest, RandomStacks) {
  test::RandomStackGenerator generator(0x6272'6f6e'64656cULL);
  int wholeHeaders = 0;
  int earlyEnds = 0;
  for (int i = 0; i < 5000; ++i) {
    const std::string ascii = generator.stack(i % 7 == 0 ? 200 : 20);
    expectSameAsModelEverywhere(ascii);
    expectSameAsModelInParallel(ascii, static_cast<std::size_t>(i));
    if (HasFailure()) break;  // one reported input is enough to start from
    const model::ModelStatus status = model::convertLiterally(ascii, Format::Double).status;
    if (status != model::ModelStatus::IncompleteHeader) ++wholeHeaders;
    if (status == model::ModelStatus::EarlyEnd) ++earlyEnds;
  }
  // The generator must keep producing stacks whose values are reached,
  // and stacks whose values end early.
  EXPECT_GT(wholeHeaders, 2500);
  EXPECT_GT(earlyEnds, 500);
  std::printf("%d of 5000 stacks with a whole header, %d ending early\n", wholeHeaders, earlyEnds);
}

// Decimals of up to 19 digits over the whole range of exponents, where the
// conversion works from the gathered digits instead of the text.
TEST(DifferentialTest, ShortDecimalsOverAllExponents) {
  struct Range {
    Format format;
    int lowest;  // the magnitudes run from about 10^lowest to just below overflow
    int highest;
  };
  for (const Range range : {Range{Format::Single, -60, 38}, Range{Format::Double, -345, 308}}) {
    std::mt19937_64 random(19);
    std::string ascii = test::numberedHeader();
    for (int i = 0; i < 30000; ++i) {
      const int digitCount = 1 + static_cast<int>(random() % 19);
      std::string number = random() % 2 == 1 ? "-" : "";
      for (int d = 0; d < digitCount; ++d) number += static_cast<char>('0' + random() % 10);
      const int highestExponent = range.highest - digitCount;  // keeps every value finite
      number += "e" + std::to_string(range.lowest + static_cast<int>(random() % (highestExponent - range.lowest)));
      if (random() % 2 == 1) number.insert(number.find('e') - static_cast<std::size_t>(random() % digitCount), ".");
      ascii += number + (i % 8 == 7 ? "\n" : " ");
    }
    const model::ModelResult expected = model::convertLiterally(ascii, range.format);
    const test::Outcome got = test::convertBytes(ascii, range.format);
    const std::size_t width = valueWidth(range.format);
    ASSERT_EQ(expected.bytes.size(), (12 + 30000) * width) << "every value must be read";
    ASSERT_EQ(got.bytes.size(), expected.bytes.size()) << formatName(range.format);
    for (std::size_t at = 0; at < got.bytes.size(); at += width) {
      ASSERT_EQ(got.bytes.substr(at, width), expected.bytes.substr(at, width))
          << formatName(range.format) << " value " << at / width - 12;
    }
  }
}

// Decimals at and next to the points halfway between adjacent binary32
// numbers, where reading through binary64 can round twice the wrong way.
TEST(DifferentialTest, HalfwayPointsOfSinglePrecision) {
  std::mt19937_64 random(7);
  std::string ascii = test::numberedHeader();
  for (int i = 0; i < 20000; ++i) {
    const auto bits = static_cast<std::uint32_t>(random() % 0x7f000000U);
    float low;
    std::memcpy(&low, &bits, sizeof low);
    const double halfway =
        (static_cast<double>(low) + static_cast<double>(std::nextafter(low, std::numeric_limits<float>::infinity()))) /
        2;
    char text[64];
    for (const int digits : {7, 9, 12, 16, 17, 19}) {
      std::snprintf(text, sizeof text, "%.*g\n", digits, halfway);
      ascii += text;
    }
  }
  for (const std::size_t blockSize : {std::size_t{7}, kDefaultBlockSize}) {
    const model::ModelResult expected = model::convertLiterally(ascii, Format::Single);
    const test::Outcome got = test::convertBytes(ascii, Format::Single, blockSize);
    ASSERT_EQ(got.bytes.size(), expected.bytes.size());
    for (std::size_t at = 0; at < got.bytes.size(); at += 4) {
      ASSERT_EQ(got.bytes.substr(at, 4), expected.bytes.substr(at, 4)) << "value " << at / 4 - 12;
    }
  }
}

}  // namespace
}  // namespace brondel
