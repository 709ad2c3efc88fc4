// Compressed input: every member read, and damage reported as a read error
// with its reason, at every thread count, whether the decompression runs on
// its own thread or not.
#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "compress_support.h"
#include "conversion_outcome.h"
#include "decoder_run.h"
#include "fault_streams.h"
#include "file_support.h"
#include "io/decode/decode_error.h"
#include "io/decode/decoder.h"
#include "io/decode/detection.h"
#include "libbz2_decoder.h"
#include "random_stack.h"
#include "test_support.h"

namespace brondel {
namespace {

using io::Compression;
using io::DecodeFailure;
using test::convertFrom;
using test::convertInput;
using test::Outcome;
using namespace std::string_literals;

// The conversion of compressed bytes must be the conversion of the plain
// text they hold, bytes, status and early end alike.
void expectSameAsPlain(const std::string& plain, const std::string& compressed, Format format,
                       const ConversionOptions& options, bool readAhead, const std::string& context) {
  test::expectSameOutcome(convertInput(compressed, format, options, readAhead),
                          test::convertBytes(plain, format, options), context);
}

TEST(CompressedInput, EachFormatReadsTheWorkedExample) {
  const std::string example = test::readFile(BRONDEL_EXAMPLE);
  ASSERT_FALSE(example.empty());
  for (const Compression compression : test::kCompressions) {
    const std::string compressed = test::compressBytes(compression, example);
    ASSERT_EQ(io::detectCompression(compressed), compression);
    for (const Format format : test::kBinaryFormats) {
      for (const bool readAhead : {false, true}) {
        expectSameAsPlain(example, compressed, format, {}, readAhead, test::formatName(compression));
        for (const unsigned threads : test::kThreadCounts) {
          expectSameAsPlain(example, compressed, format, test::parallelOptions(threads, 5), readAhead,
                            test::formatName(compression) + " threads " + std::to_string(threads));
        }
      }
    }
  }
}

TEST(CompressedInput, RandomStacksInRandomMembersConvertAsTheirText) {
  std::mt19937_64 random(11);
  for (int seed = 0; seed < 240; ++seed) {
    test::RandomStackGenerator generator(static_cast<std::uint64_t>(seed));
    const std::string plain = generator.stack(300);
    const Compression compression = test::kCompressions[seed % 4];
    std::vector<std::size_t> cuts(random() % 4);
    for (std::size_t& cut : cuts) cut = plain.empty() ? 0 : random() % (plain.size() + 1);
    std::sort(cuts.begin(), cuts.end());
    const std::string compressed = test::compressInMembers(compression, plain, cuts);
    const unsigned threads = seed % 5 == 0 ? 1 : test::kThreadCounts[random() % std::size(test::kThreadCounts)];
    const std::size_t chunk = test::kChunkSizes[random() % std::size(test::kChunkSizes)];
    const ConversionOptions options = test::parallelOptions(threads, chunk, 1 + random() % 100);
    const Format format = test::kBinaryFormats[seed % 2];
    expectSameAsPlain(plain, compressed, format, options, seed % 3 != 0,
                      "seed " + std::to_string(seed) + " " + test::formatName(compression) + " members " +
                          std::to_string(cuts.size() + 1) + " threads " + std::to_string(threads) + " chunk " +
                          std::to_string(chunk));
  }
}

// A stack of some thousand valid values that ends in a line feed.
std::string damageFixture() {
  std::string text = test::numberedHeader();
  std::mt19937_64 random(5);
  for (int i = 0; i < 3000; ++i) {
    text += std::to_string(static_cast<double>(random() % 2'000'000) / 997 - 1000) + (i % 7 == 6 ? "\n" : " ");
  }
  return text + "\n";
}

std::string flipped(std::string bytes, std::size_t at) {
  bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
  return bytes;
}

// Where each format keeps a checksum of its content: gzip's CRC-32 and
// zstd's content checksum lead and end the trailer; xz's stream footer
// and bzip2's stream CRC close the file.
std::size_t checksumOffset(Compression compression, std::size_t size) {
  switch (compression) {
    case Compression::Gzip: return size - 8;
    case Compression::Zstd: return size - 1;
    case Compression::Xz: return size - 12;
    default: return size - 3;
  }
}

TEST(CompressedInput, DamageIsAReadErrorWithItsReason) {
  const std::string plain = damageFixture();
  const std::string full = test::convertBytes(plain, Format::Double).bytes;
  for (const Compression compression : test::kCompressions) {
    const std::string good = test::compressBytes(compression, plain);
    const std::error_code truncated = io::decodeError(compression, DecodeFailure::Truncated);
    const std::error_code corrupt = io::decodeError(compression, DecodeFailure::Corrupt);
    const std::error_code garbage = io::decodeError(compression, DecodeFailure::TrailingGarbage);
    struct Row {
      std::string what;
      std::string input;
      std::error_code error;
      bool allValuesKept;  // or a prefix of them, down to none
    };
    const Row rows[] = {
        // Past the magic, which a shorter input does not show whole.
        {"cut in the format's header", good.substr(0, 12), truncated, false},
        {"cut in the middle", good.substr(0, good.size() / 2), truncated, false},
        {"cut before the last byte", good.substr(0, good.size() - 1), truncated, false},
        {"a flipped byte in the data", flipped(good, good.size() / 3), corrupt, false},
        {"a flipped byte in the checksum", flipped(good, checksumOffset(compression, good.size())), corrupt, false},
        {"trailing garbage", good + "1.5 2.5\n", garbage, true},
        // xz's stream padding; gzip's tape or block padding to the end.
        {"trailing zero bytes", good + "\0\0\0\0\0\0\0\0"s,
         compression == Compression::Xz || compression == Compression::Gzip ? std::error_code() : garbage, true},
        {"zero bytes, then more", good + "\0\0\0\0"s + "1.5\n", garbage, true},
        {"zero bytes, then a member", good + "\0\0\0\0"s + test::compressBytes(compression, "END\n"),
         compression == Compression::Xz ? std::error_code() : garbage, true},
        {"an incomplete second member", good + good.substr(0, 20), truncated, true},
        {"a second member of another format", good + test::gzipBytes("1") + test::zstdBytes("1"), garbage, true},
    };
    for (const Row& row : rows) {
      // In memory, and as a pipe gives it: a few bytes a read, with pauses.
      for (const bool trickle : {false, true}) {
        for (const unsigned threads : {1U, 3U}) {
          const bool readAhead = threads > 1;
          const std::string context = test::formatName(compression) + ", " + row.what + ", threads " +
                                      std::to_string(threads) + (trickle ? ", trickling" : "");
          io::MemorySource memory(row.input);
          test::TricklingSource trickling(row.input);
          io::ByteSource& raw = trickle ? static_cast<io::ByteSource&>(trickling) : memory;
          const Outcome outcome =
              convertFrom(raw, Format::Double, test::parallelOptions(threads, 4096, 512), readAhead);
          if (!row.error) {
            EXPECT_EQ(outcome.status, ConversionStatus::Complete) << context;
            EXPECT_TRUE(outcome.bytes == full) << context;
            continue;
          }
          EXPECT_EQ(outcome.status, ConversionStatus::ReadError) << context;
          EXPECT_EQ(outcome.error, row.error) << context;
          if (row.allValuesKept) {
            EXPECT_TRUE(outcome.bytes == full) << context;
          } else if (row.error == truncated) {
            // What was decoded is the text's beginning: its whole values are kept.
            EXPECT_TRUE(std::string_view(full).starts_with(outcome.bytes)) << context;
            EXPECT_EQ(outcome.bytes.size() % 8, 0U) << context;
          }
        }
      }
    }
  }
}

// Members of `compression` holding `text` cut at `cuts`, and where each
// member starts.
struct Members {
  std::string bytes;
  test::Starts starts;
};

Members membersOf(const std::string& text, const std::vector<std::size_t>& cuts,
                  const std::function<std::string(std::string_view)>& compress) {
  Members members;
  std::size_t from = 0;
  for (std::size_t i = 0; i <= cuts.size(); ++i) {
    const std::size_t to = i < cuts.size() ? cuts[i] : text.size();
    members.starts.push_back(members.bytes.size());
    members.bytes += compress(std::string_view(text).substr(from, to - from));
    from = to;
  }
  return members;
}

// Where the text of the bzip2 block that begins at bit `blockBit` starts:
// what libbz2 decodes of the blocks before it (each given out whole once
// its last bit has come).
std::size_t bzip2TextBefore(const std::string& bzip2, std::uint64_t blockBit) {
  const auto reference = test::makeLibbz2Decoder();
  return test::runDecoder(*reference, std::string_view(bzip2).substr(0, blockBit / 8 + 1), 1 << 20, 1 << 20)
      .decoded.size();
}

// Corrupt data (a byte flipped inside a member's data) makes every byte
// decoded since the last check that passed suspect: the output keeps only
// the header and the values whose text, and the white space after it, lies
// in what checks vouched for, as if the input had failed there; with the
// header not vouched for, nothing. From memory and as a pipe gives it, on
// one thread, with the values on several, and with pieces decoded at once.
// One kind of input a test, so that they run side by side.
const std::string& corruptionText() {
  static const std::string text = test::largeStack().substr(0, 350'000) + "\n";
  return text;
}

struct CorruptRow {
  std::string what;
  std::string input;
  std::size_t vouched;  // the text checks vouch for
};

std::string flippedIn(const Members& members, std::size_t member) {
  std::string damaged = members.bytes;
  const std::size_t end = member + 1 < members.starts.size() ? members.starts[member + 1] : damaged.size();
  const std::size_t at = (members.starts[member] + end) / 2;
  damaged[at] = static_cast<char>(damaged[at] ^ 0x55);
  return damaged;
}

constexpr int kCorruptInputs = 7;

std::vector<CorruptRow> corruptRows(int kind) {
  const std::string& text = corruptionText();
  const std::vector<std::size_t> cuts = {text.size() / 3, text.size() * 2 / 3};
  const std::pair<std::string, std::function<std::string(std::string_view)>> formats[] = {
      {"gzip members", [](std::string_view data) { return test::gzipBytes(data); }},
      {"zstd frames", [](std::string_view data) { return test::zstdBytes(data); }},
      {"xz streams", [](std::string_view data) { return test::xzBytes(data); }},
      {"bzip2 streams", [](std::string_view data) { return test::bzip2Bytes(data, 9); }},
  };
  if (kind < 4) {
    const auto& [what, compress] = formats[kind];
    const Members members = membersOf(text, cuts, compress);
    return {{what + ", damage in the second", flippedIn(members, 1), cuts[0]},
            {what + ", damage in the first", flippedIn(members, 0), 0}};
  }
  if (kind == 4) {
    // A frame without a checksum vouches for nothing, nor does a later one
    // for it.
    const Members unchecked =
        membersOf(text, cuts, [](std::string_view data) { return test::zstdBytes(data, 3, false); });
    const Members mixed = membersOf(text, cuts, [&text](std::string_view data) {
      return test::zstdBytes(data, 3, data.data() != text.data());  // the first frame alone has no checksum
    });
    return {{"zstd frames without checksums, damage in the third", flippedIn(unchecked, 2), 0},
            {"a zstd frame without a checksum, then frames with, damage in the third", flippedIn(mixed, 2), 0}};
  }
  if (kind == 5) {
    // BGZF members of 20 kB of text.
    test::Starts bgzfStarts;
    const std::string bgzf = test::bgzfBytes(text, {20'000}, &bgzfStarts);
    return {{"BGZF, damage in the sixth member", flippedIn({bgzf, bgzfStarts}, 5), std::size_t{5} * 20'000}};
  }
  // One bzip2 stream of blocks of 100 kB: each block's CRC vouches for it.
  const std::string blocks = test::bzip2Bytes(text, 1);
  const std::vector<std::uint64_t> blockBits = test::bitsOfMagic(blocks, test::kBzip2BlockMagic);
  test::Starts blockStarts;
  for (const std::uint64_t bit : blockBits) blockStarts.push_back(bit / 8);
  if (blockBits.size() < 3) return {};
  return {{"bzip2 blocks, damage in the third", flippedIn({blocks, blockStarts}, 2),
           bzip2TextBefore(blocks, blockBits[2])}};
}

class CorruptDataKeepsOnlyWhatAChecksumVouchedFor : public testing::TestWithParam<int> {};

TEST_P(CorruptDataKeepsOnlyWhatAChecksumVouchedFor, HoweverItIsRead) {
  const std::vector<CorruptRow> rows = corruptRows(GetParam());
  ASSERT_FALSE(rows.empty());
  for (const CorruptRow& row : rows) {
    // The outcome of an input that failed where the checks stop vouching.
    test::FailingSource failing(corruptionText(), row.vouched);
    const std::string expected = convertFrom(failing, Format::Double, {}, false).bytes;
    for (const bool trickle : {false, true}) {
      for (const unsigned threads : {1U, 2U, 3U}) {
        for (const unsigned decoders : {1U, 2U}) {
          const std::string where = row.what + ", threads " + std::to_string(threads) + ", decoding threads " +
                                    std::to_string(decoders) + (trickle ? ", trickling" : "");
          io::MemorySource memory(row.input);
          test::TricklingSource trickling(row.input);
          io::ByteSource& raw = trickle ? static_cast<io::ByteSource&>(trickling) : memory;
          ConversionOptions options = test::parallelOptions(threads, 4096, 512);
          options.decodeThreads = decoders;
          const Outcome outcome = convertFrom(raw, Format::Double, options, threads > 1);
          EXPECT_EQ(outcome.status, ConversionStatus::ReadError) << where;
          EXPECT_TRUE(io::isCorruption(outcome.error)) << where << ": " << outcome.error.message();
          EXPECT_EQ(outcome.bytes.size(), expected.size()) << where;
          EXPECT_TRUE(outcome.bytes == expected) << where;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(CompressedInput, CorruptDataKeepsOnlyWhatAChecksumVouchedFor,
                         testing::Range(0, kCorruptInputs));

TEST(CompressedInput, AReadErrorIsTheSystemsNotTheData) {
  const std::string plain = damageFixture();
  const std::string full = test::convertBytes(plain, Format::Double).bytes;
  for (const Compression compression : test::kCompressions) {
    const std::string compressed = test::compressBytes(compression, plain);
    for (const std::size_t good : {std::size_t{3}, compressed.size() / 2, compressed.size()}) {
      for (const bool readAhead : {false, true}) {
        test::FailingSource raw(compressed, good);
        ConversionOptions options;
        options.readAhead = readAhead;
        io::StringSink sink;
        const ConversionResult result = convertStack(raw, sink, Format::Double, options);
        const std::string context = test::formatName(compression) + " good " + std::to_string(good);
        EXPECT_EQ(result.status, ConversionStatus::ReadError) << context;
        EXPECT_EQ(result.error, io::systemError(EIO)) << context;
        EXPECT_TRUE(std::string_view(full).starts_with(sink.bytes)) << context;
      }
    }
  }
}

TEST(CompressedInput, MembersFramesAndPaddingTheFormatsAllow) {
  const std::string text = test::smallStack();
  const std::string half1 = text.substr(0, 30);
  const std::string half2 = text.substr(30);
  // A zstd skippable frame of four bytes of content.
  const std::string skippable = "\x50\x2A\x4D\x18\x04\x00\x00\x00"s + "data";
  struct Row {
    std::string what;
    std::string input;
  };
  const Row rows[] = {
      {"gzip, an empty member between two", test::gzipBytes(half1) + test::gzipBytes("") + test::gzipBytes(half2)},
      {"zstd, a skippable frame between two", test::zstdBytes(half1) + skippable + test::zstdBytes(half2)},
      {"zstd, a skippable frame at the end", test::zstdBytes(text) + skippable},
      {"zstd, a skippable frame first, as pzstd writes", skippable + test::zstdBytes(text)},
      {"xz, stream padding between two", test::xzBytes(half1) + "\0\0\0\0"s + test::xzBytes(half2)},
      {"bzip2, two streams", test::bzip2Bytes(half1) + test::bzip2Bytes(half2)},
  };
  for (const Row& row : rows) {
    expectSameAsPlain(text, row.input, Format::Single, {}, true, row.what);
  }
}

// A BGZF file ends with an empty member of its own: cut between two members,
// it lacks that block and is reported (every value before the cut kept),
// from memory and as a pipe gives it, on one thread and on several; a plain
// gzip file has no such block to tell it by.
TEST(CompressedInput, BgzfFileCutBetweenMembersIsTruncated) {
  const std::string text = test::largeStack().substr(0, 40'000) + "\n";
  test::Starts starts;
  const std::string bgzf = test::bgzfBytes(text, {3000}, &starts);
  const std::string endBlock = bgzf.substr(starts.back());
  const std::size_t cutMember = starts.size() / 2;
  const std::size_t cutText = 3000 * cutMember;  // where that member's text begins
  const std::string cut = bgzf.substr(0, starts[cutMember]);
  const std::string more = test::bgzfBytes(" 1 2\n", {3000});
  const std::error_code noEndBlock = io::decodeError(Compression::Gzip, DecodeFailure::NoEndBlock);
  struct Row {
    std::string what;
    std::string input;
    std::error_code error;
    std::string keptText;  // the text whose values are kept
  };
  const Row rows[] = {
      {"whole", bgzf, {}, text},
      {"whole, zero bytes after the end block", bgzf + "\0\0\0\0"s, {}, text},
      {"cut before the end block", bgzf.substr(0, starts.back()), noEndBlock, text},
      {"cut between two members", cut, noEndBlock, text.substr(0, cutText)},
      {"the end block, then a member", bgzf + more.substr(0, more.size() - endBlock.size()), noEndBlock,
       text + " 1 2\n"},
      {"plain gzip members, cut between two",
       test::gzipBytes(text.substr(0, cutText)) + test::gzipBytes("\n"),
       {},
       text.substr(0, cutText)},
      {"a gzip member, then BGZF's",
       test::gzipBytes(text.substr(0, cutText)) + more,
       {},
       text.substr(0, cutText) + " 1 2\n"},
  };
  ASSERT_EQ(endBlock.size(), 28U);
  for (const Row& row : rows) {
    // The values whose text was decoded before the end: a number the cut
    // ends is no whole value when a read error follows it.
    std::string expected = test::convertBytes(row.keptText, Format::Double).bytes;
    if (row.error) {
      test::FailingSource failing(row.keptText, row.keptText.size());
      expected = convertFrom(failing, Format::Double, {}, false).bytes;
    }
    for (const bool trickle : {false, true}) {
      for (const unsigned threads : {1U, 2U, 3U}) {
        const std::string context = row.what + ", threads " + std::to_string(threads) + (trickle ? ", trickling" : "");
        io::MemorySource memory(row.input);
        test::TricklingSource trickling(row.input);
        io::ByteSource& raw = trickle ? static_cast<io::ByteSource&>(trickling) : memory;
        const Outcome outcome = convertFrom(raw, Format::Double, test::parallelOptions(threads, 4096, 512), true);
        EXPECT_EQ(outcome.status, row.error ? ConversionStatus::ReadError : ConversionStatus::Complete) << context;
        EXPECT_EQ(outcome.error, row.error) << context << ": " << outcome.error.message();
        EXPECT_TRUE(outcome.bytes == expected) << context;
      }
    }
  }
  EXPECT_EQ(noEndBlock.message(), "truncated BGZF data (no end-of-file block)");
}

// An xz stream whose check type is changed to `id`, with the stream
// header's and footer's CRC-32 made right again (ids 1 to 3 keep 4 bytes of
// check a block, so the blocks stay as they are).
std::string xzWithCheckId(std::string xz, unsigned char id) {
  const auto fixCrc = [&xz](std::size_t from, std::size_t size, std::size_t at) {
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(xz.data() + from), static_cast<uInt>(size));
    for (int i = 0; i < 4; ++i) xz[at + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
  };
  xz[7] = static_cast<char>(id);  // stream header: magic, two flag bytes, CRC-32
  fixCrc(6, 2, 8);
  const std::size_t footer = xz.size() - 12;  // CRC-32, backward size, two flag bytes, "YZ"
  xz[footer + 9] = static_cast<char>(id);
  fixCrc(footer + 4, 6, footer);
  return xz;
}

// Headers that the formats' own tools refuse are damage, never data taken
// on trust: reserved gzip flags (gzip refuses them), an xz check this
// liblzma cannot verify (xz warns and fails).
TEST(CompressedInput, HeadersTheToolsRefuseAreDamage) {
  const std::string text = test::smallStack();
  const std::string gz = test::gzipBytes(text);
  const auto withFlags = [&gz](unsigned char flags) {
    std::string bytes = gz;
    bytes[3] = static_cast<char>(bytes[3] | flags);
    return bytes;
  };
  const std::string xzCrc32 = [&text] {
    std::string out(lzma_stream_buffer_bound(text.size()), '\0');
    std::size_t size = 0;
    EXPECT_EQ(lzma_easy_buffer_encode(1, LZMA_CHECK_CRC32, nullptr, reinterpret_cast<const std::uint8_t*>(text.data()),
                                      text.size(), reinterpret_cast<std::uint8_t*>(out.data()), &size, out.size()),
              LZMA_OK);
    out.resize(size);
    return out;
  }();
  const std::error_code corruptGzip = io::decodeError(Compression::Gzip, DecodeFailure::Corrupt);
  const std::error_code uncheckedXz = io::decodeError(Compression::Xz, DecodeFailure::UnsupportedCheck);
  struct Row {
    std::string what;
    std::string input;
    std::error_code error;  // unset: converts whole
  };
  const Row rows[] = {
      {"gzip, FHCRC and FNAME set (allowed)", test::gzipBytes(text), {}},
      {"gzip, reserved flag 0x20", withFlags(0x20), corruptGzip},
      {"gzip, reserved flag 0x40", withFlags(0x40), corruptGzip},
      {"gzip, reserved flag 0x80", withFlags(0x80), corruptGzip},
      {"gzip, reserved flag in a second member", test::gzipBytes("") + withFlags(0x80), corruptGzip},
      {"xz, CRC-32 check (supported)", xzWithCheckId(xzCrc32, 1), {}},
      {"xz, reserved check id 2", xzWithCheckId(xzCrc32, 2), uncheckedXz},
      {"xz, reserved check id 3", xzWithCheckId(xzCrc32, 3), uncheckedXz},
  };
  for (const Row& row : rows) {
    for (const bool readAhead : {false, true}) {
      const Outcome outcome = convertInput(row.input, Format::Double, {}, readAhead);
      if (!row.error) {
        EXPECT_EQ(outcome.status, ConversionStatus::Complete) << row.what;
        EXPECT_TRUE(outcome.bytes == test::convertBytes(text, Format::Double).bytes) << row.what;
      } else {
        EXPECT_EQ(outcome.status, ConversionStatus::ReadError) << row.what;
        EXPECT_EQ(outcome.error, row.error) << row.what;
      }
    }
  }
}

// A gzip member of `text` whose header carries the optional fields that
// `flags` names (FHCRC 0x02, FEXTRA 0x04, FNAME 0x08, FCOMMENT 0x10), as
// the gzip command and others write them.
std::string gzipWithHeaderFields(const std::string& text, unsigned char flags, bool rightCrc = true) {
  const std::string plain = test::gzipBytes(text);  // a header of ten bytes, no fields
  std::string header = plain.substr(0, 10);
  header[3] = static_cast<char>(flags);
  if ((flags & 0x04) != 0) {
    header +=
        "\x06\x00"
        "AP\x02\x00\x1B\x00"s;  // a subfield other than BGZF's, whose file must end with its own block
  }
  if ((flags & 0x08) != 0) header += "run7.stack"s + '\0';
  if ((flags & 0x10) != 0) header += "line 7, shot 42"s + '\0';
  if ((flags & 0x02) != 0) {
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(header.data()), static_cast<uInt>(header.size()));
    if (!rightCrc) crc ^= 1;
    header += static_cast<char>(crc & 0xFF);
    header += static_cast<char>((crc >> 8) & 0xFF);
  }
  return header + plain.substr(10);
}

// The member's header is read whole however its bytes arrive: every
// optional field, cut anywhere, from memory and a few bytes a read.
TEST(CompressedInput, GzipHeadersWithEveryFieldInAnyPieces) {
  const std::string text = test::smallStack();
  const std::string expected = test::convertBytes(text, Format::Double).bytes;
  for (const unsigned char flags : {0x02, 0x04, 0x08, 0x10, 0x1E, 0x1F}) {
    const std::string member = gzipWithHeaderFields(text, flags);
    const std::string input = member + gzipWithHeaderFields("3 4\n", flags);
    for (const bool trickle : {false, true}) {
      for (const bool readAhead : {false, true}) {
        io::MemorySource memory(input);
        test::TricklingSource trickling(input);
        io::ByteSource& raw = trickle ? static_cast<io::ByteSource&>(trickling) : memory;
        const Outcome outcome = convertFrom(raw, Format::Double, {}, readAhead);
        const std::string context = "flags " + std::to_string(flags) + (trickle ? ", trickling" : "");
        EXPECT_EQ(outcome.status, ConversionStatus::Complete) << context;
        EXPECT_TRUE(outcome.bytes == expected + test::binaryOf(Format::Double, {3, 4})) << context;
      }
    }
  }
  const std::error_code corrupt = io::decodeError(Compression::Gzip, DecodeFailure::Corrupt);
  const std::error_code truncated = io::decodeError(Compression::Gzip, DecodeFailure::Truncated);
  std::string notDeflate = test::gzipBytes(text);
  notDeflate[2] = 7;
  std::string lengthFlipped = test::gzipBytes(text);
  lengthFlipped.back() = static_cast<char>(lengthFlipped.back() ^ 1);
  struct Row {
    std::string what;
    std::string input;
    std::error_code error;
  };
  const Row rows[] = {
      {"a header CRC that does not match", gzipWithHeaderFields(text, 0x0A, false), corrupt},
      {"a method other than deflate", notDeflate, corrupt},
      {"a length in the trailer that does not match", lengthFlipped, corrupt},
      {"cut inside the file name", gzipWithHeaderFields(text, 0x08).substr(0, 14), truncated},
  };
  for (const Row& row : rows) {
    const Outcome outcome = convertInput(row.input, Format::Double, {}, true);
    EXPECT_EQ(outcome.status, ConversionStatus::ReadError) << row.what;
    EXPECT_EQ(outcome.error, row.error) << row.what;
  }
}

TEST(CompressedInput, XzPaddingMustComeInFours) {
  const std::string text = test::smallStack();
  for (const std::string& padding : {"\0\0\0"s, "\0\0\0\0\0"s}) {
    for (const std::string& input :
         {test::xzBytes(text) + padding, test::xzBytes(text) + padding + test::xzBytes("")}) {
      const Outcome outcome = convertInput(input, Format::Single, {}, true);
      EXPECT_EQ(outcome.status, ConversionStatus::ReadError);
      EXPECT_EQ(outcome.error, io::decodeError(Compression::Xz, DecodeFailure::Corrupt));
    }
  }
}

TEST(CompressedInput, EmptyContentIsAnIncompleteHeader) {
  for (const Compression compression : test::kCompressions) {
    const Outcome outcome = convertInput(test::compressBytes(compression, ""), Format::Double, {}, true);
    EXPECT_EQ(outcome.status, ConversionStatus::IncompleteHeader) << test::formatName(compression);
    EXPECT_TRUE(outcome.bytes.empty()) << test::formatName(compression);
  }
  // A skippable frame is metadata: a stack hidden in one is not converted.
  const std::string text = test::smallStack();
  std::string skippable = "\x5A\x2A\x4D\x18"s;
  for (int i = 0; i < 4; ++i) skippable += static_cast<char>((text.size() >> (8 * i)) & 0xFF);
  const Outcome hidden = convertInput(skippable + text, Format::Double, {}, true);
  EXPECT_EQ(hidden.status, ConversionStatus::IncompleteHeader);
  EXPECT_TRUE(hidden.bytes.empty());
}

// A text whose first keyword merely begins like a bzip2 stream is a stack.
TEST(CompressedInput, KeywordThatBeginsLikeBzip2IsText) {
  for (const std::string first : {"BZh", "BZh9", "BZh91AY"}) {
    std::string text = test::numberedHeader();
    text.replace(0, 2, first);  // "k1 1" becomes "BZh 1", ...
    const Outcome outcome = convertInput(text + "1.5 -2\n", Format::Single, {}, true);
    EXPECT_EQ(outcome.status, ConversionStatus::Complete) << first;
    EXPECT_TRUE(outcome.bytes == test::binaryOf(Format::Single, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 1.5, -2}))
        << first;
  }
}

// After a stop, damage is looked for to the end of the member that holds
// the word that decides it and no further, and never more than 64 MiB of text past a
// header or values that end early. Past an end marker, every word is read
// to tell it from an early end, so damage in a later member is met too.
TEST(CompressedInput, DamageIsLookedForOnlyWhereItCoversTheStop) {
  const std::string header = test::numberedHeader();
  const std::string marker = header + "1.5 -2\nEND\n";
  const std::string early = header + "1.5 -2 x 3\n";
  // Two bytes of the frame's closing checksum missing: all of its text decodes.
  const auto cut = [](const std::string& bytes) { return bytes.substr(0, bytes.size() - 2); };
  const std::error_code truncatedZstd = io::decodeError(Compression::Zstd, DecodeFailure::Truncated);
  struct Row {
    std::string what;
    std::string input;
    ConversionStatus status;
  };
  const Row rows[] = {
      {"end marker, the member cut", cut(test::zstdBytes(marker + "more text\n")), ConversionStatus::ReadError},
      {"end marker, the next member cut", test::zstdBytes(marker) + cut(test::zstdBytes("more text\n")),
       ConversionStatus::ReadError},
      {"early end, the member cut", cut(test::zstdBytes(early + "4 5\n")), ConversionStatus::ReadError},
      {"early end, the next member cut", test::zstdBytes(early) + cut(test::zstdBytes("4 5\n")),
       ConversionStatus::EarlyEnd},
      // The word that decides an early end (the first that looks like a
      // number after the stop) may lie in a later member: that one's checks count.
      {"early end decided in the next member, which is cut",
       test::zstdBytes(header + "1 2 3 END\n") + cut(test::zstdBytes("abc 5ef ghi\n")), ConversionStatus::ReadError},
      {"early end decided in the next member, the one after it cut",
       test::zstdBytes(header + "1 2 3 END\n") + test::zstdBytes("abc 5ef ghi\n") + cut(test::zstdBytes("4\n")),
       ConversionStatus::EarlyEnd},
      // 256 MiB of "0 " after the stop, then the cut: far past the look.
      {"early end, the member cut far behind it", cut(test::zstdRepeated(early, "0 ", std::size_t{128} << 20)),
       ConversionStatus::EarlyEnd},
      {"incomplete header, the member cut far behind it",
       cut(test::zstdRepeated("k1 1 k2 x ", "0 ", std::size_t{128} << 20)), ConversionStatus::IncompleteHeader},
  };
  for (const Row& row : rows) {
    for (const bool readAhead : {false, true}) {
      const auto start = std::chrono::steady_clock::now();
      const Outcome outcome = convertInput(row.input, Format::Double, test::parallelOptions(2, 64), readAhead);
      EXPECT_EQ(outcome.status, row.status) << row.what;
      if (row.status == ConversionStatus::ReadError) {
        EXPECT_EQ(outcome.error, truncatedZstd) << row.what;
      }
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << row.what;
    }
  }
}

// An xz stream whose LZMA2 dictionary size is changed to `code` (256 MiB
// for 32), with the block header's CRC-32 made right again.
std::string xzWithDictionaryCode(std::string xz, unsigned char code) {
  constexpr std::size_t kBlockHeader = 12;  // after the stream header
  const std::size_t headerSize = (std::size_t{static_cast<unsigned char>(xz[kBlockHeader])} + 1) * 4;
  const auto flags = static_cast<unsigned char>(xz[kBlockHeader + 1]);
  std::size_t at = kBlockHeader + 2;
  for (const unsigned char sizeFlag : {0x40, 0x80}) {  // compressed, then uncompressed size, as varints
    if ((flags & sizeFlag) == 0) continue;
    while ((static_cast<unsigned char>(xz[at]) & 0x80) != 0) ++at;
    ++at;
  }
  EXPECT_EQ(xz[at], 0x21);  // the LZMA2 filter, its properties one byte long
  EXPECT_EQ(xz[at + 1], 0x01);
  xz[at + 2] = static_cast<char>(code);
  const std::size_t crcAt = kBlockHeader + headerSize - 4;
  const uLong crc =
      crc32(0, reinterpret_cast<const Bytef*>(xz.data() + kBlockHeader), static_cast<uInt>(crcAt - kBlockHeader));
  for (int i = 0; i < 4; ++i) xz[crcAt + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
  return xz;
}

TEST(CompressedInput, LargeWindowsAreRefusedNotAllocated) {
  const std::string text = test::smallStack();
  // A zstd frame that holds `text` in one raw block, its window 256 MiB
  // (window descriptor 0x90: 1 << (10 + 18)) or 128 MiB (0x88).
  const std::uint32_t block = 1 | static_cast<std::uint32_t>(text.size()) << 3;  // last, raw
  const std::string blockHeader{static_cast<char>(block & 0xFF), static_cast<char>((block >> 8) & 0xFF),
                                static_cast<char>(block >> 16)};
  const std::string zstd256 = "\x28\xB5\x2F\xFD\x00\x90"s + blockHeader + text;
  const std::string zstd128 = "\x28\xB5\x2F\xFD\x00\x88"s + blockHeader + text;
  struct Row {
    std::string what;
    std::string input;
    std::error_code error;
  };
  const Row rows[] = {
      {"zstd, 256 MiB", zstd256, io::decodeError(Compression::Zstd, DecodeFailure::WindowTooLarge)},
      {"xz, 256 MiB", xzWithDictionaryCode(test::xzBytes(text), 32),
       io::decodeError(Compression::Xz, DecodeFailure::WindowTooLarge)},
      {"xz, 192 MiB", xzWithDictionaryCode(test::xzBytes(text), 31),
       io::decodeError(Compression::Xz, DecodeFailure::WindowTooLarge)},
  };
  for (const Row& row : rows) {
    const Outcome outcome = convertInput(row.input, Format::Double, {}, true);
    EXPECT_EQ(outcome.status, ConversionStatus::ReadError) << row.what;
    EXPECT_EQ(outcome.error, row.error) << row.what;
  }
  // 128 MiB itself is allowed: the data is read whole.
  expectSameAsPlain(text, zstd128, Format::Double, {}, true, "zstd, 128 MiB");
  expectSameAsPlain(text, xzWithDictionaryCode(test::xzBytes(text), 30), Format::Double, {}, true, "xz, 128 MiB");
}

}  // namespace
}  // namespace brondel
