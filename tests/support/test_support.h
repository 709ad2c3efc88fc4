// Helpers shared by the tests.
#pragma once

#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "conversion/convert_stack.h"
#include "conversion_outcome.h"
#include "literal_model.h"
#include "memory_stream.h"

namespace brondel::test {

// Block sizes at which every kind of token crosses a block edge somewhere.
inline constexpr std::size_t kBlockSizes[] = {1, 2, 3, 7, 64, kDefaultBlockSize};

inline constexpr Format kBinaryFormats[] = {Format::Single, Format::Double};

// The little-endian bytes of `numbers` in the precision of `format`.
inline std::string binaryOf(Format format, std::initializer_list<double> numbers) {
  std::string bytes;
  for (const double number : numbers) {
    if (format == Format::Single) {
      const float f = static_cast<float>(number);
      bytes.append(reinterpret_cast<const char*>(&f), sizeof f);
    } else {
      bytes.append(reinterpret_cast<const char*>(&number), sizeof number);
    }
  }
  return bytes;
}

inline Outcome convertBytes(std::string_view ascii, Format format, const ConversionOptions& options) {
  io::MemorySource source(ascii);
  io::StringSink sink;
  ConversionResult result = convertStack(source, sink, format, options);
  return outcomeOf(std::move(sink.bytes), std::move(result));
}

inline Outcome convertBytes(std::string_view ascii, Format format, std::size_t blockSize = kDefaultBlockSize,
                            std::size_t outputBufferSize = ConversionOptions{}.outputBufferSize) {
  ConversionOptions options;
  options.blockSize = blockSize;
  options.outputBufferSize = outputBufferSize;
  return convertBytes(ascii, format, options);
}

// Options that run the values through the parallel pipeline: `threads`
// workers on chunks of `chunkSize` bytes, small blocks and buffers.
inline ConversionOptions parallelOptions(unsigned threads, std::size_t chunkSize, std::size_t blockSize = 64) {
  ConversionOptions options;
  options.blockSize = blockSize;
  options.outputBufferSize = 64;
  options.threads = threads;
  options.chunkSize = chunkSize;
  return options;
}

// Thread counts and chunk sizes at which every kind of item crosses a chunk
// edge somewhere, with more threads than this machine has cores.
inline constexpr unsigned kThreadCounts[] = {2, 3, 8};
inline constexpr std::size_t kChunkSizes[] = {1, 2, 3, 5, 16, 64, 4096};

// The status the literal model's outcome corresponds to.
inline ConversionStatus expectedStatus(model::ModelStatus status) {
  switch (status) {
    case model::ModelStatus::Complete: return ConversionStatus::Complete;
    case model::ModelStatus::EarlyEnd: return ConversionStatus::EarlyEnd;
    case model::ModelStatus::IncompleteHeader: return ConversionStatus::IncompleteHeader;
  }
  return ConversionStatus::Complete;
}

// A header of twelve entries "k1 1" ... "k12 12", one per line.
inline std::string numberedHeader() {
  std::string header;
  for (int k = 1; k <= 12; ++k) header += "k" + std::to_string(k) + " " + std::to_string(k) + "\n";
  return header;
}

// The stack of the program's tests: the numbered header and two values.
inline std::string smallStack() { return numberedHeader() + "1.5 -2\n"; }
// smallStack() in double precision.
inline std::string smallStackBinary() {
  return binaryOf(Format::Double, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 1.5, -2});
}

// A stack of some MiB, 300 000 values on 37 513 lines: large enough that
// the program converts its values in the parallel pipeline.
inline std::string largeStack() {
  std::string text = numberedHeader();
  for (int i = 0; i < 300'000; ++i) text += std::to_string(i) + ".125" + (i % 8 == 7 ? "\n" : " ");
  return text;
}

}  // namespace brondel::test
