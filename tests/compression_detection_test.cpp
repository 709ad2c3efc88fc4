// Compressed formats told by their first bytes, what may follow a member,
// and the reasons read errors give.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "conversion_outcome.h"
#include "io/decode/decode_error.h"
#include "io/decode/detection.h"
#include "io/error.h"

namespace brondel {
namespace {

using io::Compression;
using io::DecodeFailure;
using io::MemberStart;
using namespace std::string_literals;

// Each row pairs the leading bytes of an input with the format detectCompression must report. Rows
// that are cut short or differ in one byte expect None, so a format is reported only when its
// whole signature is there, never on a prefix of it.
TEST(CompressionDetection, FirstBytesTellTheFormat) {
  struct Row {
    std::string head;
    Compression expected;
  };
  // The rows use the s suffix so that zero bytes inside a head stay part of the string. A plain
  // character-array literal would end at its first zero byte and lose the rest of the signature.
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
    // PrintToString escapes the head, so a failing row shows its bytes in readable form.
    EXPECT_EQ(io::detectCompression(row.head), row.expected) << testing::PrintToString(row.head);
  }
}

// classifyMemberStart judges the bytes that follow a finished member. The inputEnded flag decides
// between waiting and giving up: a lone first gzip byte gives NeedMore while input may still come,
// and TooShort once it has ended.
TEST(CompressionDetection, BytesAfterAMemberBeginAnotherOrNot) {
  struct Row {
    Compression compression;
    std::string next;
    bool inputEnded;
    MemberStart expected;
  };
  // Empty bytes give NoMore only at the end of input. A member of a different format after a gzip
  // member counts as Garbage, not Another, so a second member must match the first member's
  // format.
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
    // The failure message names the format, the escaped bytes and the end-of-input flag, so a row
    // is identified without its index.
    EXPECT_EQ(io::classifyMemberStart(row.compression, row.next, row.inputEnded), row.expected)
        << test::formatName(row.compression) << " " << testing::PrintToString(row.next) << " ended " << row.inputEnded;
  }
}

// Each decode error is an error_code whose message names both the failure and the format.
// systemError(EIO) must carry the system's own text for that errno value.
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
    // An error_code that converts to false means success. This check catches a failure kind that
    // is mapped to no error at all.
    EXPECT_TRUE(row.error) << row.text << ": an error, not success";
    EXPECT_EQ(row.error.message(), row.text);
  }
}

}  // namespace
}  // namespace brondel
