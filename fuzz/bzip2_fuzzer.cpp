// libFuzzer target for brondel's own bzip2 decoder: every input is decoded
// as bzip2 streams one after another by it and by libbz2 (each keeping its
// decoder from one stream to the next, whose levels may differ), whole and
// in small steps of input and output, and the two must give the same bytes
// and end the same way (each stream's end at the same byte, damage, or a
// cut). Inputs that do not begin with a stream's header get one, of the
// level their first byte names, so that the fuzzer works on the blocks;
// the first byte may also mark the first block randomised. Each block of a
// stream that decodes whole is read on from as a take-over does, from the
// stream's state there, and must give the rest of the stream. Any
// difference aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "decoder_run.h"
#include "io/decode/decoder.h"
#include "io/decode/piece_finder.h"
#include "libbz2_decoder.h"

namespace {

// A small stream can decode to a great deal; past this both stop.
constexpr std::size_t kLargestDecoded = std::size_t{4} << 20;

[[noreturn]] void mismatch(const char* what, const brondel::test::DecoderRun& ours,
                           const brondel::test::DecoderRun& theirs) {
  std::fprintf(stderr, "%s: ours %s, %zu bytes, %zu taken; libbz2 %s, %zu bytes, %zu taken\n", what,
               brondel::test::endName(ours.end), ours.decoded.size(), ours.consumed, brondel::test::endName(theirs.end),
               theirs.decoded.size(), theirs.consumed);
  std::abort();
}

// The streams of `input`, one after another through one decoder each.
void compare(std::string_view input, std::size_t inputStep, std::size_t outputStep) {
  const auto own = brondel::io::makeBzip2Decoder();
  const auto reference = brondel::test::makeLibbz2Decoder();
  for (std::size_t at = 0;;) {
    const std::string_view stream = input.substr(at);
    const brondel::test::DecoderRun ours =
        brondel::test::runDecoder(*own, stream, inputStep, outputStep, kLargestDecoded);
    const brondel::test::DecoderRun theirs =
        brondel::test::runDecoder(*reference, stream, inputStep, outputStep, kLargestDecoded);
    if (!(ours == theirs)) mismatch("a stream", ours, theirs);
    if (ours.end != brondel::test::DecoderRun::End::Member || ours.consumed == 0 ||
        !input.substr(at + ours.consumed).starts_with("BZh")) {
      return;
    }
    at += ours.consumed;
  }
}

// Reading on from each block of `stream`, when it decodes whole: the rest
// of its text, and its end at the same byte.
void compareTakeOvers(std::string_view stream) {
  const brondel::test::DecoderRun whole = brondel::test::runDecoder(*brondel::test::makeLibbz2Decoder(), stream,
                                                                    std::size_t{1} << 20, 1 << 20, kLargestDecoded);
  if (whole.end != brondel::test::DecoderRun::End::Member) return;
  const std::unique_ptr<brondel::io::PieceFinder> finder =
      brondel::io::makePieceFinder(brondel::io::Compression::Bzip2, {});
  for (std::size_t at = 0; at < whole.consumed;) {
    const std::string_view rest = stream.substr(at, whole.consumed - at);
    const brondel::io::FoundPiece piece = finder->find(rest, true);
    if (piece.kind != brondel::io::FoundPiece::Kind::Whole) return;  // a magic inside a block: decoded in turn
    if (piece.holdsData) {
      const brondel::io::Resumption resumption = finder->resume(piece);
      const auto own = brondel::io::makeBzip2Decoder();
      if (!resumption || own->resumeMember(*resumption)) std::abort();
      const brondel::test::DecoderRun ours = brondel::test::runDecoder(*own, rest, 5, 1 << 16, kLargestDecoded, true);
      const std::size_t before = brondel::test::runDecoder(*brondel::test::makeLibbz2Decoder(),
                                                           stream.substr(0, at + (piece.firstBit > 0 ? 1 : 0)),
                                                           std::size_t{1} << 20, 1 << 20, kLargestDecoded)
                                     .decoded.size();
      brondel::test::DecoderRun expected = whole;
      expected.decoded = whole.decoded.substr(before);
      expected.consumed = whole.consumed - at;
      if (!(ours == expected)) mismatch("a take-over", ours, expected);
    }
    finder->taken();
    at += piece.size - (piece.endBits != 0 ? 1 : 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string stream(reinterpret_cast<const char*>(data), size);
  if (stream.rfind("BZh", 0) != 0) {
    const char level = static_cast<char>('1' + (size > 0 ? data[0] % 9 : 0));
    stream = std::string("BZh") + level + (size > 0 ? stream.substr(1) : "");
    // The first block's randomised bit, after its magic and its CRC.
    constexpr std::size_t kRandomisedBit = 32 + 48 + 32;
    if (size > 0 && (data[0] & 0x10) != 0 && stream.size() > kRandomisedBit / 8) {
      stream[kRandomisedBit / 8] = static_cast<char>(stream[kRandomisedBit / 8] | 0x80);
    }
  }
  compare(stream, std::size_t{1} << 20, std::size_t{1} << 20);
  compare(stream, 7, 3);
  compare(stream, 64, 4093);
  compareTakeOvers(stream);
  return 0;
}
