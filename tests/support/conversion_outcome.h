// A conversion's whole outcome, from compressed (or plain) bytes in memory,
// as the compressed-input tests compare it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "conversion/convert_stack.h"
#include "io/decode/detection.h"
#include "memory_stream.h"

namespace brondel::test {

// What a conversion leaves: the output's bytes and what it reports.
struct Outcome {
  std::string bytes;
  ConversionStatus status;
  std::error_code error;
  EarlyEnd earlyEnd;
  unsigned headerEntries = 0;
};

inline Outcome outcomeOf(std::string bytes, ConversionResult result) {
  return {std::move(bytes), result.status, result.error, std::move(result.earlyEnd), result.headerEntries};
}

inline Outcome convertFrom(io::ByteSource& raw, Format format, ConversionOptions options, bool readAhead) {
  options.readAhead = readAhead;
  io::StringSink sink;
  ConversionResult result = convertStack(raw, sink, format, options);
  return outcomeOf(std::move(sink.bytes), std::move(result));
}

inline Outcome convertInput(std::string_view input, Format format, const ConversionOptions& options, bool readAhead,
                            bool likePipe = false) {
  io::MemorySource raw(input, likePipe);
  return convertFrom(raw, format, options, readAhead);
}

// The one comparison of two conversions: the same bytes, status, error,
// early end and header entries.
inline void expectSameOutcome(const Outcome& actual, const Outcome& expected, const std::string& where) {
  EXPECT_EQ(actual.status, expected.status) << where;
  EXPECT_EQ(actual.error, expected.error) << where << ": " << actual.error.message();
  EXPECT_TRUE(actual.bytes == expected.bytes)
      << where << ": " << actual.bytes.size() << " bytes, not " << expected.bytes.size();
  EXPECT_TRUE(actual.earlyEnd == expected.earlyEnd) << where;
  EXPECT_EQ(actual.headerEntries, expected.headerEntries) << where;
}

inline std::string formatName(io::Compression compression) { return std::string(io::compressionName(compression)); }

}  // namespace brondel::test
