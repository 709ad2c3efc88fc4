// libFuzzer target for brondel's own bzip2 decoder: every input is decoded
// as one bzip2 stream by it and by libbz2, whole and in small steps of
// input and output, and the two must give the same bytes and end the same
// way (the stream's end at the same byte, damage, or a cut). Inputs
// that do not begin with a stream's header get one, of the level their
// first byte names, so that the fuzzer works on the blocks. Any difference
// aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "decoder_run.h"
#include "io/decode/decoder.h"

namespace {

// A small stream can decode to a great deal; past this both stop.
constexpr std::size_t kLargestDecoded = std::size_t{4} << 20;

void compare(std::string_view stream, std::size_t inputStep, std::size_t outputStep) {
  const auto own = brondel::io::makeBzip2Decoder();
  const auto reference = brondel::io::makeLibbz2Decoder();
  const brondel::test::DecoderRun ours =
      brondel::test::runDecoder(*own, stream, inputStep, outputStep, kLargestDecoded);
  const brondel::test::DecoderRun theirs =
      brondel::test::runDecoder(*reference, stream, inputStep, outputStep, kLargestDecoded);
  if (ours == theirs) return;
  std::fprintf(stderr, "steps %zu/%zu: ours %s, %zu bytes, %zu taken; libbz2 %s, %zu bytes, %zu taken\n", inputStep,
               outputStep, brondel::test::endName(ours.end), ours.decoded.size(), ours.consumed,
               brondel::test::endName(theirs.end), theirs.decoded.size(), theirs.consumed);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string stream(reinterpret_cast<const char*>(data), size);
  if (stream.rfind("BZh", 0) != 0) {
    const char level = static_cast<char>('1' + (size > 0 ? data[0] % 9 : 0));
    stream = std::string("BZh") + level + (size > 0 ? stream.substr(1) : "");
  }
  compare(stream, std::size_t{1} << 20, std::size_t{1} << 20);
  compare(stream, 7, 3);
  compare(stream, 64, 4093);
  return 0;
}
