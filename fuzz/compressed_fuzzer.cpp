// libFuzzer target for compressed input. An input that starts with a
// format's magic bytes is read as that format: whatever it holds, the
// conversion must be that of the bytes it decompresses to, or fail with
// the same read error (or the stop, when the damage lies in a member after
// the one that holds it). Any other input is compressed with gzip first, in
// one or two members or as a BGZF file of many small ones, and must convert
// exactly as its plain text does. Both at several thread counts, the
// decompression on its own thread or not, and on several decoding threads
// (xz blocks, zstd frames, BGZF members) against the one-thread decode.
// Any difference aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "compress_support.h"
#include "fault_streams.h"
#include "io/decode/bgzf.h"
#include "io/decode/decode_error.h"
#include "io/decode/decoding_source.h"
#include "io/decode/detection.h"
#include "io/replay_source.h"
#include "memory_stream.h"
#include "test_support.h"

namespace {

using brondel::ConversionResult;
using brondel::ConversionStatus;
using brondel::Format;

// Decompressed inputs larger than this are not compared (a small input
// can expand a thousandfold).
constexpr std::size_t kLargestDecoded = std::size_t{4} << 20;

struct Decoded {
  std::string bytes;
  std::error_code error;
  bool anyMemberWhole = false;
  std::uint64_t wholeMembersEnd = 0;  // where the last member that ended whole ends
  std::uint64_t checked = 0;          // the bytes that checks vouched for
};

// The bytes `input` (compressed) decompresses to and how that ended; false
// when more than kLargestDecoded.
bool decodeAll(std::string_view input, Decoded& decoded) {
  brondel::io::MemorySource raw(input);
  brondel::io::BgzfEndWatch endWatch(raw);  // a BGZF file without its end block is cut
  brondel::io::ReplaySource replay(endWatch);
  const brondel::ConversionOptions options;
  const brondel::io::Compression compression = brondel::io::peekCompression(replay);
  brondel::io::BgzfEndCheck decoder(
      std::make_unique<brondel::io::DecodingSource>(replay, compression, options.compressedBlockSize), endWatch);
  // In the blocks the conversion asks for: how much a decoder gives before
  // damage it detects at a block's end (a bzip2 block's CRC, say) depends
  // on the room it is given.
  std::vector<char> buffer(options.decodedBlockSize);
  brondel::io::ReadResult read;
  while ((read = decoder.read(buffer.data(), buffer.size())).size > 0) {
    decoded.bytes.append(buffer.data(), read.size);
    if (decoded.bytes.size() > kLargestDecoded) return false;
    // A member that ends gives its last bytes in the read that ends it.
    if (decoder.verifiedThrough(decoded.bytes.size())) {
      decoded.anyMemberWhole = true;
      decoded.wholeMembersEnd = decoded.bytes.size();
    }
  }
  decoded.error = read.error;
  decoded.checked = decoder.ledger().checkedBytes().value_or(0);
  return true;
}

struct Outcome {
  std::string bytes;
  ConversionResult result;
};

Outcome convertThroughDecoder(std::string_view input, Format format, const brondel::ConversionOptions& options,
                              bool readAhead) {
  brondel::io::MemorySource raw(input);
  brondel::io::StringSink sink;
  brondel::ConversionOptions withReadAhead = options;
  withReadAhead.readAhead = readAhead;
  const ConversionResult result = brondel::convertStack(raw, sink, format, withReadAhead);
  return {std::move(sink.bytes), result};
}

// What the conversion of `decoded` must give: the plain conversion of its
// bytes, and for a decode that failed, that failure as the outcome, unless
// the conversion stopped in a member that ended whole before the failure
// (the damage lies in a later member, which is not looked at). After
// corrupt data, the output is that of an input failing where the checks
// stopped vouching for the bytes.
Outcome expectedFor(const Decoded& decoded, Format format) {
  if (!decoded.error) {
    brondel::test::Outcome plain = brondel::test::convertBytes(decoded.bytes, format);
    ConversionResult result{plain.status, {}, std::move(plain.earlyEnd)};
    result.headerEntries = plain.headerEntries;
    return {std::move(plain.bytes), result};
  }
  brondel::test::FailingSource failing(decoded.bytes, decoded.bytes.size());
  brondel::io::StringSink sink;
  ConversionResult stop = brondel::convertStack(failing, sink, format);
  if (stop.status != ConversionStatus::ReadError && decoded.anyMemberWhole &&
      decoded.wholeMembersEnd >= stop.stopOffset) {
    return {std::move(sink.bytes), stop};
  }
  if (brondel::io::isCorruption(decoded.error)) {
    brondel::test::FailingSource vouched(decoded.bytes, decoded.checked);
    brondel::io::StringSink kept;
    brondel::convertStack(vouched, kept, format);
    return {std::move(kept.bytes), {ConversionStatus::ReadError, decoded.error, {}}};
  }
  return {std::move(sink.bytes), {ConversionStatus::ReadError, decoded.error, {}}};
}

void check(const Outcome& got, const Outcome& expected, const char* what, int run) {
  if (got.bytes == expected.bytes && got.result.status == expected.result.status &&
      got.result.error == expected.result.error && got.result.earlyEnd == expected.result.earlyEnd &&
      got.result.headerEntries == expected.result.headerEntries) {
    return;
  }
  std::fprintf(
      stderr, "mismatch (%s, run %d): %zu bytes, status %d, error %s; expected %zu bytes, status %d, error %s\n", what,
      run, got.bytes.size(), static_cast<int>(got.result.status), got.result.error.message().c_str(),
      expected.bytes.size(), static_cast<int>(expected.result.status), expected.result.error.message().c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const bool compressed = brondel::io::detectCompression(bytes) != brondel::io::Compression::None;
  std::string input;
  if (compressed) {
    input = bytes;
  } else {
    // The first byte, when there is one, says where a second member starts
    // or, when odd, how large the members of a BGZF file of many are.
    const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
    input = size > 0 && data[0] % 2 == 1
                ? brondel::test::bgzfBytes(bytes, {1 + std::size_t{data[0]} % 61})
                : brondel::test::compressInMembers(brondel::io::Compression::Gzip, bytes, {cut});
  }
  Decoded decoded;
  if (!decodeAll(input, decoded)) return 0;  // the look for damage past a stop is bounded beyond this size
  // Text that starts like compressed data would be decoded again by the
  // conversion the expected outcome is made with; only one layer is.
  if (brondel::io::detectCompression(decoded.bytes) != brondel::io::Compression::None) return 0;
  if (!compressed && (decoded.error || decoded.bytes != bytes)) {
    std::fprintf(stderr, "gzip data did not decompress to what was compressed\n");
    std::abort();
  }
  for (const Format format : brondel::test::kBinaryFormats) {
    const Outcome expected = expectedFor(decoded, format);
    for (int run = 0; run < 4; ++run) {
      brondel::ConversionOptions options =
          run == 0 ? brondel::ConversionOptions{} : brondel::test::parallelOptions(run + 1, run == 3 ? 64 : 3, 16);
      if (run >= 2) options.decodeThreads = run + 1;
      check(convertThroughDecoder(input, format, options, run % 2 == 1), expected,
            compressed ? "compressed input" : "gzip of the input", run);
    }
  }
  return 0;
}
