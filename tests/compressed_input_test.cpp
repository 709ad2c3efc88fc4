// Compressed input: the formats told by their first bytes, every member
// read, and damage reported as a read error with its reason, at every
// thread count, whether the decompression runs on its own thread or not.
#include <bzlib.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "compress_support.h"
#include "conversion/decoded_input.h"
#include "fault_streams.h"
#include "file_support.h"
#include "io/decode/compression.h"
#include "io/decode/decode_error.h"
#include "io/decode/piece_finder.h"
#include "memory_stream.h"
#include "pipeline/prefetch_source.h"
#include "random_stack.h"
#include "test_support.h"

namespace brondel {
namespace {

using io::Compression;
using io::DecodeFailure;
using io::MemberStart;
using namespace std::string_literals;

struct Outcome {
  std::string bytes;
  ConversionStatus status;
  std::error_code error;
  EarlyEnd earlyEnd;
};

Outcome convertFrom(io::ByteSource& raw, Format format, ConversionOptions options, bool readAhead) {
  options.readAhead = readAhead;
  io::StringSink sink;
  ConversionResult result = convertStack(raw, sink, format, options);
  return {std::move(sink.bytes), result.status, result.error, std::move(result.earlyEnd)};
}

Outcome convertInput(std::string_view input, Format format, const ConversionOptions& options, bool readAhead,
                     bool likePipe = false) {
  io::MemorySource raw(input, likePipe);
  return convertFrom(raw, format, options, readAhead);
}

std::string name(Compression compression) { return std::string(io::compressionName(compression)); }

TEST(CompressionDetection, FirstBytesTellTheFormat) {
  struct Row {
    std::string head;
    Compression expected;
  };
  const Row rows[] = {
      {"\x1F\x8B\x08\x00"s, Compression::Gzip},
      {"\x28\xB5\x2F\xFD\x04"s, Compression::Zstd},
      {"\xFD\x37\x7A\x58\x5A\x00"s, Compression::Xz},
      {"BZh91AY&SY"s, Compression::Bzip2},
      {"BZh1\x17rE8P\x90"s, Compression::Bzip2},  // an empty stream
      // pzstd and others open with a skippable frame, any of sixteen magics.
      {"\x50\x2A\x4D\x18"s, Compression::Zstd},
      {"\x5F\x2A\x4D\x18\x04"s, Compression::Zstd},
      // Too short for a magic, or one byte off: read as plain text.
      {"\x4F\x2A\x4D\x18"s, Compression::None},
      {"\x1F"s, Compression::None},
      {"\x28\xB5\x2F"s, Compression::None},
      {"\xFD\x37\x7A\x58\x5A"s, Compression::None},
      {"\xFD\x37\x7A\x58\x5A\x01"s, Compression::None},
      {"BZ"s, Compression::None},
      // A first keyword that merely begins like a bzip2 stream is text.
      {"BZh91AY"s, Compression::None},
      {"BZhead 1\nnr 2\n"s, Compression::None},
      {"BZh0AY&SY"s, Compression::None},
      {"BZh91AY&SX"s, Compression::None},
      {"\x1F\x8C"s, Compression::None},
      {"ns 1\nnr 2\n"s, Compression::None},
      {""s, Compression::None},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(io::detectCompression(row.head), row.expected) << testing::PrintToString(row.head);
  }
}

TEST(CompressionDetection, BytesAfterAMemberBeginAnotherOrNot) {
  struct Row {
    Compression compression;
    std::string next;
    bool inputEnded;
    MemberStart expected;
  };
  const Row rows[] = {
      {Compression::Gzip, "", true, MemberStart::NoMore},
      {Compression::Gzip, "", false, MemberStart::NeedMore},
      {Compression::Gzip, "\x1F\x8B\x08"s, true, MemberStart::Another},
      {Compression::Gzip, "\x1F"s, false, MemberStart::NeedMore},
      {Compression::Gzip, "\x1F"s, true, MemberStart::TooShort},
      {Compression::Gzip, "\x00\x00"s, true, MemberStart::Garbage},
      {Compression::Gzip, "\n"s, true, MemberStart::Garbage},
      {Compression::Gzip, "\x28\xB5\x2F\xFD"s, true, MemberStart::Garbage},  // another format's member
      {Compression::Zstd, "\x28\xB5\x2F\xFD"s, true, MemberStart::Another},
      {Compression::Zstd, "\x5E\x2A\x4D\x18"s, true, MemberStart::Another},  // a skippable frame
      {Compression::Zstd, "\x5E\x2A"s, false, MemberStart::NeedMore},
      {Compression::Zstd, "\x5E\x2A"s, true, MemberStart::TooShort},
      {Compression::Zstd, "\x6E\x2A\x4D\x18"s, true, MemberStart::Garbage},
      {Compression::Xz, "\xFD\x37\x7A\x58\x5A\x00"s, true, MemberStart::Another},
      {Compression::Xz, "\xFD\x37\x7A\x58\x5A"s, true, MemberStart::TooShort},
      {Compression::Bzip2, "BZh91AY&SY"s, true, MemberStart::Another},
      {Compression::Bzip2, "BZh9\x17rE8P\x90"s, true, MemberStart::Another},
      {Compression::Bzip2, "BZh9"s, false, MemberStart::NeedMore},
      {Compression::Bzip2, "BZh9"s, true, MemberStart::TooShort},
      {Compression::Bzip2, "BZh91AY&SX"s, true, MemberStart::Garbage},
      {Compression::Bzip2, "BZ!"s, true, MemberStart::Garbage},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(io::classifyMemberStart(row.compression, row.next, row.inputEnded), row.expected)
        << name(row.compression) << " " << testing::PrintToString(row.next) << " ended " << row.inputEnded;
  }
}

TEST(CompressionDetection, ReasonsOfReadErrors) {
  struct Row {
    std::error_code error;
    std::string text;
  };
  const Row rows[] = {
      {io::decodeError(Compression::Gzip, DecodeFailure::Truncated), "truncated gzip data"},
      {io::decodeError(Compression::Zstd, DecodeFailure::Corrupt), "corrupt zstd data"},
      {io::decodeError(Compression::Xz, DecodeFailure::TrailingGarbage), "trailing garbage after xz data"},
      {io::decodeError(Compression::Bzip2, DecodeFailure::Truncated), "truncated bzip2 data"},
      {io::decodeError(Compression::Zstd, DecodeFailure::WindowTooLarge), "zstd window larger than 128 MiB"},
      {io::decodeError(Compression::Xz, DecodeFailure::WindowTooLarge), "xz dictionary larger than 128 MiB"},
      {io::decodeError(Compression::Xz, DecodeFailure::UnsupportedCheck), "unsupported xz integrity check"},
      {io::systemError(EIO), "Input/output error"},
  };
  for (const Row& row : rows) {
    EXPECT_TRUE(row.error) << row.text << ": an error, not success";
    EXPECT_EQ(row.error.message(), row.text);
  }
}

// The conversion of compressed bytes must be the conversion of the plain
// text they hold, bytes, status and early end alike.
void expectSameAsPlain(const std::string& plain, const std::string& compressed, Format format,
                       const ConversionOptions& options, bool readAhead, const std::string& context) {
  const test::Converted expected = test::convertBytes(plain, format, options);
  const Outcome actual = convertInput(compressed, format, options, readAhead);
  ASSERT_EQ(actual.status, expected.status) << context << " error " << actual.error.message();
  ASSERT_TRUE(actual.bytes == expected.bytes) << context;
  ASSERT_TRUE(actual.earlyEnd == expected.earlyEnd) << context;
}

TEST(CompressedInput, EachFormatReadsTheWorkedExample) {
  const std::string example = test::readFile(BRONDEL_EXAMPLE);
  ASSERT_FALSE(example.empty());
  for (const Compression compression : test::kCompressions) {
    const std::string compressed = test::compressBytes(compression, example);
    ASSERT_EQ(io::detectCompression(compressed), compression);
    for (const Format format : test::kBinaryFormats) {
      for (const bool readAhead : {false, true}) {
        expectSameAsPlain(example, compressed, format, {}, readAhead, name(compression));
        for (const unsigned threads : test::kThreadCounts) {
          expectSameAsPlain(example, compressed, format, test::parallelOptions(threads, 5), readAhead,
                            name(compression) + " threads " + std::to_string(threads));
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
                      "seed " + std::to_string(seed) + " " + name(compression) + " members " +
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
          const std::string context = name(compression) + ", " + row.what + ", threads " + std::to_string(threads) +
                                      (trickle ? ", trickling" : "");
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
        const std::string context = name(compression) + " good " + std::to_string(good);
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
        "BC\x02\x00\x1B\x00"s;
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
    EXPECT_EQ(outcome.status, ConversionStatus::IncompleteHeader) << name(compression);
    EXPECT_TRUE(outcome.bytes.empty()) << name(compression);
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
// the stop and no further, and never more than 64 MiB of text past a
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

TEST(PrefetchSource, GivesTheSourceBytesAndEndInOrder) {
  std::string bytes(100'000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  for (const bool readAhead : {false, true}) {
    for (const std::size_t good : {std::size_t{0}, std::size_t{1}, std::size_t{4095}, bytes.size()}) {
      test::FailingSource source(bytes, good);
      pipeline::PrefetchSource prefetch(source, readAhead, 1000, 3);
      std::string read;
      char buffer[777];
      io::ReadResult last;
      while ((last = prefetch.read(buffer, sizeof buffer)).size > 0) read.append(buffer, last.size);
      const io::ReadResult failed{0, io::systemError(EIO)};
      EXPECT_EQ(last, failed) << good;
      EXPECT_TRUE(read == bytes.substr(0, good)) << good;
      EXPECT_EQ(prefetch.read(buffer, sizeof buffer), failed) << "the end is kept";
    }
  }
}

TEST(PrefetchSource, StopsReadingWhenLeftEarly) {
  const std::string bytes(1 << 20, '7');
  io::MemorySource source(bytes);
  const auto start = std::chrono::steady_clock::now();
  {
    pipeline::PrefetchSource prefetch(source, true, 64, 2);
    char buffer[10];
    ASSERT_EQ(prefetch.read(buffer, sizeof buffer).size, 10U);
  }  // the thread waits on a full ring: it must see the reader go
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// A stream of many small xz blocks decodes on several threads (more than
// this machine's CPUs included) to exactly what one thread decodes: whole,
// and damaged in its first, a middle or its last block, in its index, or
// cut inside a block or between two. The bytes, status, error and early
// end are the same, whether the values convert on one thread or on three.
TEST(ParallelDecoding, XzBlocksAsOnOneThread) {
  std::string plain = test::numberedHeader();
  std::mt19937_64 random(24);
  for (int i = 0; i < 40'000; ++i) plain += std::to_string(random() % 100'000) + "." + std::to_string(i % 97) + " ";
  const std::string xz = test::xzBlocksBytes(plain, 4096);
  const test::XzLayout layout = test::xzLayout(xz);
  ASSERT_GT(layout.blocks.size(), 50U);
  const auto flipped = [&](std::size_t at) {
    std::string damaged = xz;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x55);
    return damaged;
  };
  const std::size_t middle = layout.blocks[layout.blocks.size() / 2];
  struct Row {
    std::string what;
    std::string input;
  };
  const Row rows[] = {
      {"whole", xz},
      {"damage in the first block", flipped(layout.blocks.front() + 40)},
      {"damage in a middle block", flipped(middle + 40)},
      {"damage in the last block", flipped(layout.blocks.back() + 20)},
      {"damage in the index", flipped(layout.index + 3)},
      {"cut inside a block", xz.substr(0, middle + 100)},
      {"cut between two blocks", xz.substr(0, middle)},
      {"cut before the index", xz.substr(0, layout.index)},
  };
  for (const Row& row : rows) {
    for (const unsigned workers : {1U, 3U}) {
      ConversionOptions options = test::parallelOptions(workers, 4096, 1000);
      const Outcome expected = convertInput(row.input, Format::Double, options, true);
      if (row.what == "whole") {
        ASSERT_EQ(expected.status, ConversionStatus::Complete);
        ASSERT_TRUE(expected.bytes == test::convertBytes(plain, Format::Double).bytes);
      } else {
        ASSERT_EQ(expected.status, ConversionStatus::ReadError) << row.what;
      }
      for (const unsigned decoders : {2U, 4U, 8U}) {
        options.decodeThreads = decoders;
        const std::string where = row.what + ", " + std::to_string(decoders) + " decoding threads";
        const Outcome actual = convertInput(row.input, Format::Double, options, true);
        EXPECT_EQ(actual.status, expected.status) << where;
        EXPECT_EQ(actual.error, expected.error) << where << ": " << actual.error.message();
        EXPECT_TRUE(actual.bytes == expected.bytes) << where;
        EXPECT_TRUE(actual.earlyEnd == expected.earlyEnd) << where;
      }
    }
  }
}

// The first piece of a file, read as its bytes arrive one at a time (one
// finder remembering how far it looked) and at once (a fresh finder):
// whole exactly once all its bytes are there; not one the finder vouches
// for when the input ends before, when the bytes are no piece, or when the
// piece is over the limits.
TEST(PieceFinder, FindsTheFirstPieceHoweverItsBytesArrive) {
  const std::string text = test::numberedHeader() + std::string(300'000, '7') + " 1.5\n";
  test::Starts zstdStarts;
  test::Starts bgzfStarts;
  struct Row {
    std::string what;
    io::Compression compression;
    std::string bytes;
    std::size_t pieceSize;  // 0: no piece
    io::PieceLimits limits;
  };
  const std::string zstd = test::zstdFramesBytes(text, {150'000}, false, &zstdStarts);
  const std::string skippable = test::zstdFramesBytes(text, {150'000}, true);
  const std::string bgzf = test::bgzfBytes(text, {60'000}, &bgzfStarts);
  const std::string oneFrame = test::zstdBytes(text);  // states its decoded size
  io::PieceLimits tight;
  tight.decoded = 100'000;
  io::PieceLimits narrowWindow;
  narrowWindow.window = 1024;
  const Row rows[] = {
      {"a zstd frame", io::Compression::Zstd, zstd, zstdStarts[1], {}},
      {"a skippable frame", io::Compression::Zstd, skippable, 12, {}},
      {"a BGZF member", io::Compression::Gzip, bgzf, bgzfStarts[1], {}},
      {"a zstd frame over the decoded limit", io::Compression::Zstd, oneFrame, 0, tight},
      {"a zstd frame whose window is over the limit", io::Compression::Zstd, zstd, 0, narrowWindow},
      {"a BGZF member over the decoded limit", io::Compression::Gzip, test::bgzfBytes(text, {200'000}), 0, tight},
      {"a gzip member that is not BGZF", io::Compression::Gzip, test::gzipBytes(text), 0, {}},
      {"garbage", io::Compression::Zstd, std::string(64, 'x'), 0, {}},
  };
  for (const Row& row : rows) {
    const std::unique_ptr<io::PieceFinder> remembering = io::makePieceFinder(row.compression, row.limits);
    for (std::size_t size = 1; size <= std::min(row.bytes.size(), row.pieceSize + 10); ++size) {
      const std::string_view bytes(row.bytes.data(), size);
      const std::string where = row.what + ", " + std::to_string(size) + " bytes";
      const io::FoundPiece once = io::makePieceFinder(row.compression, row.limits)->find(bytes, false);
      const io::FoundPiece inSteps = remembering->find(bytes, false);
      EXPECT_EQ(inSteps.kind, once.kind) << where;
      EXPECT_EQ(inSteps.size, once.size) << where;
      if (once.kind == io::FoundPiece::Kind::Other) {
        EXPECT_EQ(row.pieceSize, 0U) << where;
        break;
      }
      if (size < row.pieceSize || row.pieceSize == 0) {
        EXPECT_EQ(once.kind, io::FoundPiece::Kind::NeedMore) << where;
        EXPECT_EQ(io::makePieceFinder(row.compression, row.limits)->find(bytes, true).kind, io::FoundPiece::Kind::Other)
            << where << ", the input ending there";
      } else {
        EXPECT_EQ(once.kind, io::FoundPiece::Kind::Whole) << where;
        EXPECT_EQ(once.size, row.pieceSize) << where;
        const io::FoundPiece again = remembering->find(bytes, false);
        ASSERT_TRUE(again.kind == io::FoundPiece::Kind::Whole) << where << ", asked again";
      }
    }
  }
}

// The bzip2 block finder on made-up bit streams: "BZh1", a block of `gap`
// bits after its magic and CRC, a second block, then the end. Each magic
// lands at every bit offset in its byte; pieces end exactly where the next
// magic begins, and the stream's CRC (the blocks' CRCs folded) must match
// at the end, else the end is not vouched for.
TEST(PieceFinder, Bzip2BlocksEndWhereTheNextMagicBegins) {
  const std::uint32_t crc1 = 0x12345678;
  const std::uint32_t crc2 = 0x9ABCDEF0;
  const std::uint32_t combined = ((crc1 << 1) | (crc1 >> 31)) ^ crc2;
  for (unsigned gap = 0; gap < 24; ++gap) {
    for (const bool goodCrc : {true, false}) {
      const std::uint64_t second = 32 + 80 + 100 + gap;  // the second block's magic
      const std::uint64_t end = second + 80 + 40 + gap / 3;
      std::string bytes(static_cast<std::size_t>((end + 80 + 7) / 8), '\0');
      bytes.replace(0, 4, "BZh1");
      // Block data of alternate bits, which holds no magic.
      for (std::uint64_t bit = 32 + 80; bit < end; ++bit) test::writeBits(bytes, bit, bit % 2, 1);
      test::writeBits(bytes, 32, test::kBzip2BlockMagic, 48);
      test::writeBits(bytes, 32 + 48, crc1, 32);
      test::writeBits(bytes, second, test::kBzip2BlockMagic, 48);
      test::writeBits(bytes, second + 48, crc2, 32);
      test::writeBits(bytes, end, test::kBzip2EndMagic, 48);
      test::writeBits(bytes, end + 48, goodCrc ? combined : combined ^ 1, 32);
      const std::string where = "gap " + std::to_string(gap) + (goodCrc ? "" : ", wrong stream CRC");
      const std::unique_ptr<io::PieceFinder> finder = io::makePieceFinder(Compression::Bzip2, {});
      std::string_view rest = bytes;
      const auto next = [&](std::uint64_t fromBit, std::uint64_t toBit, bool whole) {
        const io::FoundPiece found = finder->find(rest, true);
        if (!whole) {
          EXPECT_EQ(found.kind, io::FoundPiece::Kind::Other) << where;
          return;
        }
        ASSERT_EQ(found.kind, io::FoundPiece::Kind::Whole) << where << ", from bit " << fromBit;
        EXPECT_EQ(found.firstBit, fromBit % 8) << where;
        EXPECT_EQ(found.size, (toBit + 7) / 8 - fromBit / 8) << where << ", from bit " << fromBit;
        EXPECT_EQ(found.endBits, toBit % 8) << where;
        finder->taken();
        rest.remove_prefix(found.size - (found.endBits != 0 ? 1 : 0));
      };
      next(0, 32, true);                           // the header
      next(32, second, true);                      // the first block
      next(second, end, true);                     // the second
      next(end, (end + 80 + 7) / 8 * 8, goodCrc);  // the end, padded to a byte
      if (goodCrc) {
        EXPECT_TRUE(rest.empty()) << where;
      }
    }
  }
}

// Reading on in turn from a bzip2 block inside a stream begins with a
// block of the reader's own, whose CRC is the stream's CRC so far and
// whose bits put the block at the bit it has in its byte: one can be made
// for every block size, CRC and bit.
TEST(PieceFinder, Bzip2ResumesAtEveryBitOfEveryBlockSize) {
  const std::unique_ptr<io::PieceFinder> finder = io::makePieceFinder(Compression::Bzip2, {});
  std::mt19937 random(7);
  for (unsigned level = 1; level <= 9; ++level) {
    for (unsigned bit = 0; bit < 8; ++bit) {
      io::FoundPiece at;
      at.firstBit = bit;
      const std::uint32_t crc = random();
      at.state = (std::uint64_t{1} << 40) | (std::uint64_t{level} << 32) | crc;
      const std::string first(1, static_cast<char>(0xA5));
      const io::Resumption resumption = finder->resume(first, at);
      const std::string where = "level " + std::to_string(level) + ", bit " + std::to_string(bit);
      ASSERT_GT(resumption.dropped, 0U) << where;
      EXPECT_EQ(resumption.replaced, bit == 0 ? 0U : 1U) << where;
      // The head, an end magic where the block would begin, and the CRC:
      // a stream libbz2 decodes to the dropped bytes exactly.
      std::string stream = resumption.head + std::string(16, '\0');
      const std::uint64_t magicAt = (resumption.head.size() - resumption.replaced) * 8 + bit;
      test::writeBits(stream, magicAt, test::kBzip2EndMagic, 48);
      test::writeBits(stream, magicAt + 48, crc, 32);
      stream.resize((magicAt + 80 + 7) / 8);
      std::string decoded(resumption.dropped + 1, '\0');
      auto size = static_cast<unsigned>(decoded.size());
      ASSERT_EQ(
          BZ2_bzBuffToBuffDecompress(decoded.data(), &size, stream.data(), static_cast<unsigned>(stream.size()), 0, 0),
          BZ_OK)
          << where;
      EXPECT_EQ(size, resumption.dropped) << where;
    }
  }
}

// zstd frames and BGZF members, decoded several at once: every byte,
// status and message as on one decoding thread, damaged or not; with
// limits that send some pieces to the one-thread decoder between others.
TEST(ParallelDecoding, PiecesAsOnOneThread) {
  std::string plain = test::numberedHeader();
  std::mt19937_64 random(25);
  for (int i = 0; i < 50'000; ++i) plain += std::to_string(random() % 100'000) + "." + std::to_string(i % 89) + "\n";
  struct File {
    std::string what;
    std::string bytes;
    test::Starts starts;
    io::PieceLimits limits;
  };
  std::vector<File> files(10);
  files[0].what = "zstd frames";
  files[0].bytes = test::zstdFramesBytes(plain, {7000}, false, &files[0].starts);
  files[1].what = "zstd frames after skippable ones";
  files[1].bytes = test::zstdFramesBytes(plain, {7000}, true, &files[1].starts);
  files[2].what = "zstd frames, every other over the limits";
  files[2].bytes = test::zstdFramesBytes(plain, {20'000, 140'000}, false, &files[2].starts);
  files[2].limits.decoded = 200 << 10;
  files[3].what = "BGZF";
  files[3].bytes = test::bgzfBytes(plain, {5000}, &files[3].starts);
  files[4].what = "BGZF, every other member over the limits";
  files[4].bytes = test::bgzfBytes(plain, {3000, 9000}, &files[4].starts);
  files[4].limits.decoded = 4096;
  // bzip2: blocks of 100 kB; a file of three streams, as pbzip2 writes
  // them; and blocks over the limits, every one read on from in turn.
  const auto blockStarts = [](const std::string& bytes) {
    test::Starts starts;
    for (const std::uint64_t bit : test::bitsOfMagic(bytes, test::kBzip2BlockMagic)) starts.push_back(bit / 8);
    return starts;
  };
  files[5].what = "bzip2 blocks";
  files[5].bytes = test::bzip2Bytes(plain, 1);
  files[6].what = "bzip2 streams of several blocks";
  files[6].bytes = test::compressInMembers(Compression::Bzip2, plain, {plain.size() / 3, plain.size() * 2 / 3});
  files[7].what = "bzip2 blocks over the limits";
  files[7].bytes = files[5].bytes;
  files[7].limits.decoded = 100'000;
  files[8].what = "bzip2 blocks of 300 kB";
  files[8].bytes = test::bzip2Bytes(plain, 3);
  files[9].what = "bzip2 blocks, the larger ones over the limits";
  files[9].bytes = files[5].bytes;
  for (std::size_t i = 5; i < 10; ++i) files[i].starts = blockStarts(files[i].bytes);
  // From the first block longer than the median on, the stream is read on
  // from in turn, its CRC so far carried over.
  std::vector<std::size_t> lengths;
  for (std::size_t i = 1; i < files[9].starts.size(); ++i)
    lengths.push_back(files[9].starts[i] - files[9].starts[i - 1]);
  std::sort(lengths.begin(), lengths.end());
  files[9].limits.compressed = lengths[lengths.size() / 2];
  for (const File& file : files) {
    const std::string& bytes = file.bytes;
    ASSERT_GT(file.starts.size(), file.what.starts_with("bzip2") ? 1U : 4U) << file.what;
    const std::size_t first = file.starts.front();
    const std::size_t middle = file.starts[file.starts.size() / 2];
    const bool bgzf = file.what.starts_with("BGZF");
    const std::size_t last = file.starts[file.starts.size() - (bgzf ? 2 : 1)];  // the last that holds text
    const auto changed = [&](std::size_t at, char value) {
      std::string damaged = bytes;
      damaged[at] = value;
      return damaged;
    };
    const auto flipped = [&](std::size_t at) { return changed(at, static_cast<char>(bytes[at] ^ 0x55)); };
    struct Row {
      std::string what;
      std::string input;
    };
    std::vector<Row> rows = {
        {"whole", bytes},
        {"damage in the first piece", flipped(first + 40)},
        {"damage in a middle piece", flipped(middle + 40)},
        {"damage in the last piece", flipped(last + 30)},
        {"cut inside a piece", bytes.substr(0, middle + 100)},
        {"cut between two pieces", bytes.substr(0, middle)},
        {"garbage after the last piece", bytes + "garbage"},
        {"zero bytes after the last piece", bytes + std::string(8, '\0')},
    };
    if (file.what == "zstd frames after skippable ones") {
      // A skippable frame that states more bytes than the file holds.
      rows.push_back({"a frame size that overruns the file", changed(middle + 7, '\x7F')});
    }
    if (file.what.starts_with("bzip2")) {
      // The stream's CRC, after the end magic, changed; a magic written
      // into a block's data, where it begins no block.
      const std::uint64_t end = test::bitsOfMagic(bytes, test::kBzip2EndMagic).back();
      std::string badCrc = bytes;
      test::writeBits(badCrc, end + 48 + 7, ~static_cast<unsigned>(bytes[(end + 55) / 8]) >> 0, 1);
      rows.push_back({"a wrong stream CRC", badCrc});
      const std::uint64_t inside = test::bitsOfMagic(bytes, test::kBzip2BlockMagic)[file.starts.size() / 2] + 5003;
      for (const std::uint64_t magic : {test::kBzip2BlockMagic, test::kBzip2EndMagic}) {
        std::string falseStart = bytes;
        test::writeBits(falseStart, inside, magic, 48);
        rows.push_back(
            {magic == test::kBzip2BlockMagic ? "a block magic inside a block" : "an end magic inside a block",
             falseStart});
      }
    }
    if (bgzf) {
      // The "BC" subfield's size (less one) at byte 16 of a member; the
      // decoded size in its last four bytes.
      rows.push_back(
          {"a member stating too large a size", changed(middle + 17, static_cast<char>(bytes[middle + 17] + 1))});
      rows.push_back(
          {"a member stating too small a size", changed(middle + 16, static_cast<char>(bytes[middle + 16] - 9))});
      const std::size_t next = file.starts[file.starts.size() / 2 + 1];
      rows.push_back(
          {"a member stating a wrong decoded size", changed(next - 4, static_cast<char>(bytes[next - 4] + 1))});
    }
    for (const Row& row : rows) {
      ConversionOptions options = test::parallelOptions(2, 4096, 1000);
      options.pieceLimits = file.limits;
      const Outcome expected = convertInput(row.input, Format::Single, options, true);
      if (row.what == "whole") {
        ASSERT_EQ(expected.status, ConversionStatus::Complete) << file.what;
        ASSERT_TRUE(expected.bytes == test::convertBytes(plain, Format::Single).bytes) << file.what;
      }
      // Read straight from a file, or through the read-ahead thread from
      // a pipe; read ahead or not.
      for (const unsigned decoders : {2U, 4U, 8U}) {
        for (const bool likePipe : {false, true}) {
          for (const bool readAhead : {false, true}) {
            options.decodeThreads = decoders;
            const std::string where = file.what + ", " + row.what + ", " + std::to_string(decoders) +
                                      " decoding threads" + (likePipe ? ", as from a pipe" : "") +
                                      (readAhead ? ", read ahead" : "");
            const Outcome actual = convertInput(row.input, Format::Single, options, readAhead, likePipe);
            EXPECT_EQ(actual.status, expected.status) << where;
            EXPECT_EQ(actual.error, expected.error) << where << ": " << actual.error.message();
            EXPECT_TRUE(actual.bytes == expected.bytes) << where;
            EXPECT_TRUE(actual.earlyEnd == expected.earlyEnd) << where;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace brondel

namespace brondel {
namespace {

// Large pieces, damaged or cut at spots spread over the file: the values,
// status and error are those of one decoding thread reading the file in
// its own blocks, on every run. zstd frames of many blocks (libzstd gives
// none of a failing call's blocks out), BGZF, bzip2 blocks, and an xz
// stream of many blocks cut while its threads still decode.
TEST(ParallelDecoding, DamagedLargePiecesAsOnOneThread) {
  std::string plain = test::numberedHeader();
  for (int i = 1; plain.size() < 3'000'000; ++i) plain += std::to_string(i) + "." + std::to_string(i % 997) + "\n";
  struct File {
    std::string what;
    std::string bytes;
  };
  const File files[] = {
      {"zstd frames of many blocks", test::zstdFramesBytes(plain, {900'000})},
      {"BGZF", test::bgzfBytes(plain, {60'000})},
      {"bzip2 blocks", test::bzip2Bytes(plain, 1)},
      {"xz of many blocks", test::xzBlocksBytes(plain, 32 << 10)},
  };
  for (const File& file : files) {
    for (const auto& [how, input] : test::damagedAtSpots(file.bytes, 8)) {
      const std::string where = file.what + ", " + how;
      ConversionOptions options = test::parallelOptions(1, 1 << 16, 1 << 18);
      options.outputBufferSize = 1 << 16;
      const Outcome expected = convertInput(input, Format::Double, options, true);
      ASSERT_EQ(expected.status, ConversionStatus::ReadError) << where;
      options.threads = 2;
      options.decodeThreads = 2;
      for (int run = 0; run < 3; ++run) {
        const Outcome actual = convertInput(input, Format::Double, options, true);
        EXPECT_EQ(actual.status, expected.status) << where;
        EXPECT_EQ(actual.error, expected.error) << where;
        EXPECT_EQ(actual.bytes.size(), expected.bytes.size()) << where;
        EXPECT_TRUE(actual.bytes == expected.bytes) << where;
      }
    }
  }
}

}  // namespace
}  // namespace brondel
