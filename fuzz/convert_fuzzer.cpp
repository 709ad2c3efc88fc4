// libFuzzer target: the fast conversion against the literal model on the
// fuzz input, for both precisions and several block sizes. Any difference
// in the output bytes, the outcome or an early end's report aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using brondel::Format;
  const std::string_view ascii(reinterpret_cast<const char*>(data), size);
  for (const Format format : brondel::test::kBinaryFormats) {
    const brondel::model::ModelResult expected = brondel::model::convertLiterally(ascii, format);
    for (const std::size_t blockSize : {std::size_t{1}, std::size_t{3}, std::size_t{64}, brondel::kDefaultBlockSize}) {
      const brondel::test::Converted got =
          brondel::test::convertBytes(ascii, format, blockSize, blockSize < 8 ? std::size_t{8} : std::size_t{4096});
      if (got.bytes != expected.bytes || got.status != brondel::test::expectedStatus(expected.status) ||
          got.earlyEnd.line != expected.earlyEnd.line || got.earlyEnd.word != expected.earlyEnd.word) {
        std::fprintf(stderr,
                     "mismatch: format %s, block size %zu: %zu bytes (status %d, line %llu) vs model %zu (status %d, "
                     "line %llu)\n",
                     brondel::formatName(format), blockSize, got.bytes.size(), static_cast<int>(got.status),
                     static_cast<unsigned long long>(got.earlyEnd.line), expected.bytes.size(),
                     static_cast<int>(expected.status), static_cast<unsigned long long>(expected.earlyEnd.line));
        std::abort();
      }
    }
  }
  return 0;
}
