// libFuzzer target: the fast conversion against the literal model on the
// fuzz input, for both precisions, several block sizes, and the parallel
// pipeline on tiny chunks. Any difference
// in the output bytes, the outcome or an early end's report aborts.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "io/decode/detection.h"
#include "test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using brondel::Format;
  const std::string_view ascii(reinterpret_cast<const char*>(data), size);
  // Input that starts like compressed data is decoded first: the
  // compressed fuzzer's part.
  if (brondel::io::detectCompression(ascii) != brondel::io::Compression::None) return 0;
  for (const Format format : brondel::test::kBinaryFormats) {
    const brondel::model::ModelResult expected = brondel::model::convertLiterally(ascii, format);
    // Sequential at four block sizes, then in parallel on chunks of 2, 5 and 64 bytes.
    for (int run = 0; run < 7; ++run) {
      brondel::ConversionOptions options;
      if (run < 4) {
        options.blockSize = std::array<std::size_t, 4>{1, 3, 64, brondel::kDefaultBlockSize}[run];
        options.outputBufferSize = options.blockSize < 8 ? 8 : 4096;
      } else {
        options = brondel::test::parallelOptions(run == 5 ? 3 : 2, std::array<std::size_t, 3>{2, 5, 64}[run - 4], 16);
      }
      const std::size_t blockSize = options.blockSize;
      const brondel::test::Outcome got = brondel::test::convertBytes(ascii, format, options);
      if (got.bytes != expected.bytes || got.status != brondel::test::expectedStatus(expected.status) ||
          got.earlyEnd != expected.earlyEnd || got.headerEntries != expected.headerEntries) {
        std::fprintf(
            stderr,
            "mismatch: format %s, run %d, block size %zu: %zu bytes (status %d, line %llu) vs model %zu (status %d, "
            "line %llu)\n",
            brondel::formatName(format), run, blockSize, got.bytes.size(), static_cast<int>(got.status),
            static_cast<unsigned long long>(got.earlyEnd.line), expected.bytes.size(),
            static_cast<int>(expected.status), static_cast<unsigned long long>(expected.earlyEnd.line));
        std::abort();
      }
    }
  }
  return 0;
}
