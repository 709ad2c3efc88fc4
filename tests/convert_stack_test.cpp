// The conversion on hand-made stacks, checked byte for byte at every block size.
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include "fault_streams.h"
#include "io/byte_stream.h"
#include "test_support.h"

namespace brondel {
namespace {

using test::binaryOf;
using test::convertBytes;
using test::numberedHeader;

// One hand-made input, with the output bytes, status and stop position the conversion must give
// for it. A case that neither ends early nor rejects a header number leaves earlyEnd at its
// default, and the conversion must then report that same default.
struct StackCase {
  const char* name;
  std::string ascii;
  Format format;
  std::string expected;
  ConversionStatus status;
  EarlyEnd earlyEnd{};         // what an EarlyEnd reports, or the rejected header number
  unsigned headerEntries = 0;  // for an IncompleteHeader: the entries read whole
};

// Joins times copies of text. A count of zero or less gives an empty string.
std::string repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

// The output expected for the numbered header alone: its twelve numbers as Double values, with
// nothing after them.
std::string header12() { return binaryOf(Format::Double, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}); }

std::vector<StackCase> stackCases() {
  const std::string header = numberedHeader();
  // Builds the expected output of a whole case: the twelve header numbers, then the data values,
  // both in format f.
  const auto headerThen = [](Format f, std::initializer_list<double> values) {
    std::string bytes = binaryOf(f, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    return bytes + binaryOf(f, values);
  };
  constexpr auto kComplete = ConversionStatus::Complete;
  constexpr auto kEarly = ConversionStatus::EarlyEnd;
  constexpr auto kIncomplete = ConversionStatus::IncompleteHeader;
  std::vector<StackCase> cases = {
      {"WorkedExampleSingle", header + "1.5 -2\n", Format::Single, headerThen(Format::Single, {1.5, -2}), kComplete},
      {"WorkedExampleDouble", header + "1.5 -2\n", Format::Double, headerThen(Format::Double, {1.5, -2}), kComplete},
      {"AllOnOneLine", "a 1 b 2 c 3 d 4 e 5 f 6 g 7 h 8 i 9 j 10 k 11 l 12 1.5 -2\n", Format::Double,
       headerThen(Format::Double, {1.5, -2}), kComplete},
      {"CarriageReturnsAndAllWhiteSpace",
       "\r\n a\t1\r\nb\v2\fc 3\r\nd 4 e 5 f 6 g 7 h 8 i 9 j 10 k 11 l 12\r\n1.5\t\v\f\r\n-2\r\n", Format::Double,
       headerThen(Format::Double, {1.5, -2}), kComplete},
      {"NumberLikeKeyword", "7 3\n" + header.substr(5), Format::Double,
       binaryOf(Format::Double, {3, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), kComplete},
      {"HeaderOnly", header, Format::Single, binaryOf(Format::Single, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
       kComplete},
      {"LastValueAtEndOfInputIsKept", header + "1.5 -2", Format::Double, headerThen(Format::Double, {1.5, -2}),
       kComplete},
      {"LastHeaderNumberAtEndOfInput", header.substr(0, header.size() - 1), Format::Double, header12(), kComplete},
      {"UnderflowIsAValue", header + "1e-50 -1e-400\n", Format::Single, headerThen(Format::Single, {0, -0.0}),
       kComplete},
      {"TooLargeForSingleIsFineForDouble", header + "1 1e39 2\n", Format::Double,
       headerThen(Format::Double, {1, 1e39, 2}), kComplete},
      // End markers: a word that is no number, with no number-like word after it.
      {"TrailingWordEndsValuesQuietly", header + "1 2 3 END\n", Format::Double, headerThen(Format::Double, {1, 2, 3}),
       kComplete},
      {"TrailingWordsEndValuesQuietly", header + "1 2\n---\nend of data\n", Format::Double,
       headerThen(Format::Double, {1, 2}), kComplete},
      {"WordThatOnlyStartsLikeASpecialValueIsAnEndMarker", header + "1 2 nanny\n", Format::Double,
       headerThen(Format::Double, {1, 2}), kComplete},
      {"MarkerThenWordsThatAreNoSpecialValue", header + "1 END infinityx Nan) -i\n", Format::Single,
       headerThen(Format::Single, {1}), kComplete},
      // Items that look like data, or stand before data: the values end early and say where.
      {"WordBeforeNumbers",
       header + "1 2 3 END 4 5\n",
       Format::Double,
       headerThen(Format::Double, {1, 2, 3}),
       kEarly,
       {13, "END"}},
      // However many words stand between the marker and the numbers, and
      // whether they look like markers themselves: the numbers are not lost.
      {"MarkerLineBeforeNumbers",
       header + "1 2\n--- part two ---\n3 4 5 6\n",
       Format::Double,
       headerThen(Format::Double, {1, 2}),
       kEarly,
       {14, "---"}},
      {"CommentLineBeforeNumber",
       header + "1 2\n# second block\n3\n",
       Format::Single,
       headerThen(Format::Single, {1, 2}),
       kEarly,
       {14, "#"}},
      {"TwoWordsBeforeNumbers",
       header + "1 END x\n3 4",
       Format::Double,
       headerThen(Format::Double, {1}),
       kEarly,
       {13, "END"}},
      {"NaNsBeforeNumberAtTheEnd",
       header + "1 NaN NaN 7",
       Format::Double,
       headerThen(Format::Double, {1}),
       kEarly,
       {13, "NaN"}},
      {"LongTailOfWordsBeforeNumber",
       header + "1\nEND of run one\n" + std::string(3000, 'x') + "\n" + repeated("- + . +. -. e ", 400) + "\n-.5\n",
       Format::Double,
       headerThen(Format::Double, {1}),
       kEarly,
       {14, "END"}},
      {"LongTailOfWordsIsAnEndMarker",
       header + "1\nEND of run one\n" + std::string(3000, 'x') + "\n" + repeated("- + . +. -. e ", 400), Format::Double,
       headerThen(Format::Double, {1}), kComplete},
      // A value no number here can hold (nan, inf, infinity, nan(...), any
      // case, any sign) is data, never an end marker, even as the last word.
      {"LastNaN", header + "1.5 -2 NaN", Format::Double, headerThen(Format::Double, {1.5, -2}), kEarly, {13, "NaN"}},
      {"LastInfinities",
       header + "1 2 -inf -inf\n",
       Format::Single,
       headerThen(Format::Single, {1, 2}),
       kEarly,
       {13, "-inf"}},
      {"LastInfinity",
       header + "1 2\nInfinity\n",
       Format::Double,
       headerThen(Format::Double, {1, 2}),
       kEarly,
       {14, "Infinity"}},
      {"LastNaNWithPayload",
       header + "1 2 nan(0x7)",
       Format::Double,
       headerThen(Format::Double, {1, 2}),
       kEarly,
       {13, "nan(0x7)"}},
      {"NaNAfterMarker",
       header + "1 2 END NaN\n",
       Format::Double,
       headerThen(Format::Double, {1, 2}),
       kEarly,
       {13, "END"}},
      {"SignedInfAfterMarkers",
       header + "1 --- x +INF",
       Format::Double,
       headerThen(Format::Double, {1}),
       kEarly,
       {13, "---"}},
      {"NaNAmongValues",
       header + "1\n2 NaN 4\n",
       Format::Double,
       headerThen(Format::Double, {1, 2}),
       kEarly,
       {14, "NaN"}},
      {"CommaIsNoDecimalPoint",
       header + "2 1,5 7\n",
       Format::Double,
       headerThen(Format::Double, {2, 1}),
       kEarly,
       {13, "1,5"}},
      {"TooLargeForSingle",
       header + "1 1e39 2\n",
       Format::Single,
       headerThen(Format::Single, {1}),
       kEarly,
       {13, "1e39"}},
      {"TooLargeForSingleAtTheEnd",
       header + "1 -1e39",
       Format::Single,
       headerThen(Format::Single, {1}),
       kEarly,
       {13, "-1e39"}},
      {"ExponentWithoutDigits",
       header + "1 2e+ 3\n",
       Format::Double,
       headerThen(Format::Double, {1}),
       kEarly,
       {13, "2e+"}},
      {"ExponentLetterAtTheEnd",
       header + "1 1e\n",
       Format::Double,
       headerThen(Format::Double, {1}),
       kEarly,
       {13, "1e"}},
      {"FortranExponent",
       header + "7\r\n1.0D+03\r\n",
       Format::Double,
       headerThen(Format::Double, {7, 1}),
       kEarly,
       {14, "1.0D+03"}},
      // A number ends at white space: one that runs on into other bytes is
      // no valid number (its numeric start is written, as for "1,5").
      {"NumbersRunTogether", header + "3-4 5\n", Format::Double, headerThen(Format::Double, {3}), kEarly, {13, "3-4"}},
      {"FortranExponentWithoutLetter",
       header + "2 1.000000-100 7\n",
       Format::Double,
       headerThen(Format::Double, {2, 1}),
       kEarly,
       {13, "1.000000-100"}},
      {"TwoPoints", header + "1..2 7\n", Format::Single, headerThen(Format::Single, {1}), kEarly, {13, "1..2"}},
      {"NumberThenAnything",
       header + "1e-5.5",
       Format::Double,
       headerThen(Format::Double, {1e-5}),
       kEarly,
       {13, "1e-5.5"}},
      {"NumberThenNul",
       header + "1 2" + std::string(1, '\0') + " 3\n",
       Format::Double,
       headerThen(Format::Double, {1, 2}),
       kEarly,
       {13, std::string("2\0", 2)}},
      {"LongWordIsCut",
       header + "1 x" + std::string(50, '0') + " 5\n",
       Format::Double,
       headerThen(Format::Double, {1}),
       kEarly,
       {13, "x" + std::string(40, '0')}},
      // Short or broken headers: nothing is written, and the status says so.
      {"ThreeHeaderEntries", "a 1\nb 2\nc 3\n", Format::Double, "", kIncomplete, {}, 3},
      {"EmptyInput", "", Format::Single, "", kIncomplete, {}, 0},
      {"WhiteSpaceOnly", " \n\t\r\n", Format::Double, "", kIncomplete, {}, 0},
      {"KeywordWithoutNumber", "a 5 b", Format::Double, "", kIncomplete, {}, 1},
      {"KeywordWithoutNumberThenSpace", "a 5 b \n", Format::Double, "", kIncomplete, {}, 1},
      {"WordInPlaceOfHeaderNumber", "a 5 b x 1 2\n", Format::Double, "", kIncomplete, {1, "x"}, 1},
      {"OversizedHeaderNumber", "a 5\nb 1e39 c 1\n", Format::Single, "", kIncomplete, {2, "1e39"}, 1},
      {"HeaderNumberWithComma", "a 1,5 b 2\n", Format::Double, "", kIncomplete, {1, "1,5"}, 0},
      {"HeaderNumbersRunTogether", "a 1 b 2\nc 3-4\n", Format::Double, "", kIncomplete, {2, "3-4"}, 2},
      {"LastHeaderNumberRunsOn",
       "a 1 b 2 c 3 d 4 e 5 f 6 g 7 h 8 i 9 j 10 k 11 l 12,5\n",
       Format::Double,
       "",
       kIncomplete,
       {1, "12,5"},
       11},
      {"HeaderNaN", "a 1\n\nb nan", Format::Double, "", kIncomplete, {3, "nan"}, 1},
  };
  return cases;
}

// Each test below runs once for every block size in test::kBlockSizes, so words and lines also
// meet block edges at different places.
class ConvertStackTest : public testing::TestWithParam<std::size_t> {};

TEST_P(ConvertStackTest, HandMadeStacks) {
  // All cases share one test body, so every failure message carries the case's name to tell them
  // apart.
  for (const StackCase& c : stackCases()) {
    const test::Outcome got = convertBytes(c.ascii, c.format, GetParam());
    EXPECT_EQ(got.bytes, c.expected) << c.name;
    EXPECT_EQ(got.status, c.status) << c.name;
    // The message prints the reported line and word, so a mismatch shows where the conversion
    // actually stopped.
    EXPECT_TRUE(got.earlyEnd == c.earlyEnd)
        << c.name << ": line " << got.earlyEnd.line << " word " << got.earlyEnd.word;
    EXPECT_EQ(got.headerEntries, c.headerEntries) << c.name;
  }
}

// The first header line is replaced by one whose number, 100, has no decimal point. The stored
// value must still be the floating-point encoding of 100, checked on the first four bytes for
// Single and the first eight for Double.
TEST_P(ConvertStackTest, IntegerHeaderNumberIsStoredAsFloatingPoint) {
  const std::string ascii = "n 100\n" + numberedHeader().substr(5);
  EXPECT_EQ(convertBytes(ascii, Format::Single, GetParam()).bytes.substr(0, 4), std::string("\x00\x00\xC8\x42", 4));
  EXPECT_EQ(convertBytes(ascii, Format::Double, GetParam()).bytes.substr(0, 8),
            std::string("\x00\x00\x00\x00\x00\x00\x59\x40", 8));
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, ConvertStackTest, testing::ValuesIn(test::kBlockSizes));

using test::FailingSink;
using test::FailingSource;

// The sink fails after taking 200 bytes. A full conversion would write (12 + 1000) × 8 = 8096
// bytes, so the failure comes early. The status must be WriteError with ENOSPC, and the accepted
// size staying within 200 shows nothing is pushed past the failure.
TEST(ConvertStackFailures, WriteErrorIsReportedAndStopsReading) {
  std::string ascii = numberedHeader();
  for (int i = 0; i < 1000; ++i) ascii += "1.25\n";
  io::MemorySource source(ascii);
  FailingSink sink(200);
  const ConversionResult result = convertStack(source, sink, Format::Double, {64, 16});
  EXPECT_EQ(result.status, ConversionStatus::WriteError);
  EXPECT_EQ(result.error, io::systemError(ENOSPC));
  EXPECT_LE(sink.accepted.size(), 200U);
}

TEST(ConvertStackFailures, ReadErrorKeepsValuesBeforeItAndDropsTheCutOne) {
  const std::string ascii = numberedHeader() + "1.5 2.5 3.25e10\n";
  // The cut is three bytes into "3.25", so the source fails with only part of the third value
  // delivered.
  const std::size_t cut = ascii.find("3.25") + 3;  // inside the third value
  for (const std::size_t blockSize : test::kBlockSizes) {
    FailingSource source(ascii, cut);
    io::StringSink sink;
    const ConversionResult result = convertStack(source, sink, Format::Double, {blockSize, 64});
    EXPECT_EQ(result.status, ConversionStatus::ReadError) << blockSize;
    EXPECT_EQ(result.error, io::systemError(EIO)) << blockSize;
    // The header and the two finished values are kept. The partial third value is not written, not
    // even as the shorter number its delivered digits would spell.
    EXPECT_EQ(sink.bytes, header12() + binaryOf(Format::Double, {1.5, 2.5})) << blockSize;
  }
}

// The source fails after "a 1 b", where the header would also be incomplete. The read error must
// win as the status.
TEST(ConvertStackFailures, ReadErrorOutranksIncompleteHeader) {
  FailingSource source("a 1 b", 5);
  io::StringSink sink;
  EXPECT_EQ(convertStack(source, sink, Format::Single).status, ConversionStatus::ReadError);
  EXPECT_EQ(sink.bytes, "") << "a header that was not read whole writes nothing";
}

// Deciding whether an early end is worth a report reads on past the
// rejected item, through every word that does not look like a number; a
// read error there is reported as such.
TEST(ConvertStackFailures, ReadErrorWhileLookingPastARejectedItem) {
  // Between END and 7 stand the words x and yz. The conversion must read through them to decide
  // whether the stop deserves an EarlyEnd report.
  const std::string ascii = numberedHeader() + "1.5 END    x yz  7\n";
  const std::size_t cuts[] = {ascii.find("END") + 5, ascii.find("yz") + 1};  // after END, inside a later word
  for (const std::size_t cut : cuts) {
    for (const std::size_t blockSize : test::kBlockSizes) {
      FailingSource source(ascii, cut);
      io::StringSink sink;
      const ConversionResult result = convertStack(source, sink, Format::Double, {blockSize, 64});
      EXPECT_EQ(result.status, ConversionStatus::ReadError) << cut << " " << blockSize;
      // Only 1.5 follows the header, since END stops the values. The read error met while looking
      // past END still becomes the status, rather than Complete or EarlyEnd.
      EXPECT_EQ(sink.bytes, header12() + binaryOf(Format::Double, {1.5})) << cut << " " << blockSize;
    }
  }
}

// A source that notes how much of the output was written when its reader
// first reads at or past `watchFrom`.
class WatchingSource final : public io::ByteSource {
 public:
  // Keeps a reference to the sink, so the sink must outlive the source. In the test, the sink is
  // declared first.
  WatchingSource(std::string_view bytes, std::size_t watchFrom, const io::StringSink& sink)
      : memory_(bytes), watchFrom_(watchFrom), sink_(sink) {}
  io::ReadResult read(char* buffer, std::size_t capacity) override {
    // The check uses the offset reached by earlier reads, so it records the output size as the
    // first read that starts at or past watchFrom_ begins. Once set, writtenThen is not
    // overwritten.
    if (offset_ >= watchFrom_ && !writtenThen) writtenThen = sink_.bytes.size();
    const io::ReadResult read = memory_.read(buffer, capacity);
    // offset_ counts the bytes the memory source has handed out so far.
    offset_ += read.size;
    return read;
  }
  // Stays empty until a read starts at or past watchFrom_.
  std::optional<std::size_t> writtenThen;

 private:
  io::MemorySource memory_;
  std::size_t offset_ = 0;
  std::size_t watchFrom_;
  const io::StringSink& sink_;
};

// Every value is written before the words after an end marker are read
// (to the end of the input, maybe gigabytes): the output, and the progress
// line that counts it, hold them meanwhile.
TEST(ConvertStackFailures, ValuesAreWrittenBeforeTheWordsAfterAStopAreRead) {
  std::string ascii = numberedHeader();
  for (int i = 0; i < 3000; ++i) ascii += "1.25\n";
  // tail is the offset just past "END\n". Watching from 4096 bytes beyond it makes the watch fire
  // deep inside the 2000 lines of words, which hold 2000 × 7 = 14000 bytes.
  const std::size_t tail = ascii.size() + 4;
  ascii += "END\n";
  for (int i = 0; i < 2000; ++i) ascii += "of run\n";
  io::StringSink sink;
  WatchingSource source(ascii, tail + 4096, sink);
  ConversionOptions options;
  // A block size of 1024 puts several reads between the marker and the watched offset, so the
  // values could still be held back if the conversion buffered them.
  options.blockSize = 1024;
  const ConversionResult result = convertStack(source, sink, Format::Double, options);
  EXPECT_EQ(result.status, ConversionStatus::Complete);
  // Without this assert, the dereference below would be undefined had the watch never fired.
  ASSERT_TRUE(source.writtenThen.has_value());
  // The output size at the watched read equals the final size. So every value was already written,
  // and nothing was added after the words were read.
  EXPECT_EQ(*source.writtenThen, sink.bytes.size());
  // 12 header numbers plus 3000 values, at 8 bytes each for Double, is 24096 bytes.
  EXPECT_EQ(sink.bytes.size(), (12U + 3000U) * 8U);
}

}  // namespace
}  // namespace brondel
