// Conversion of one ASCII stack into one binary stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "io/byte_stream.h"
#include "stack/early_end.h"
#include "stack/stack_format.h"

namespace brondel {

inline constexpr std::size_t kDefaultBlockSize = std::size_t{1} << 18;
inline constexpr std::size_t kDefaultOutputBufferSize = std::size_t{1} << 18;

inline constexpr std::size_t kDefaultChunkSize = std::size_t{1} << 18;

struct ConversionOptions {
  std::size_t blockSize = kDefaultBlockSize;                // bytes read at a time
  std::size_t outputBufferSize = kDefaultOutputBufferSize;  // bytes written at a time (>= 8)
  unsigned threads = 1;                                     // worker threads for the values; 1: none started
  std::size_t chunkSize = kDefaultChunkSize;                // bytes a worker converts at a time (>= 1)
};

enum class ConversionStatus {
  Complete,          // header whole; the values ran to the input's end or to an end marker
  EarlyEnd,          // the values stopped at an item that is no valid number, with data after it
  IncompleteHeader,  // a header keyword or number was missing or invalid
  ReadError,         // reading the input failed
  WriteError,        // writing the output failed
};

struct ConversionResult {
  ConversionStatus status = ConversionStatus::Complete;
  int error = 0;      // the errno value of a ReadError or WriteError
  EarlyEnd earlyEnd;  // where an EarlyEnd stopped
  // The input's bytes taken when the reading stopped: at the end of the
  // input, after the header, or just past a rejected item.
  std::uint64_t stopOffset = 0;

  bool operator==(const ConversionResult&) const = default;
};

// One conversion in its two phases, so that the caller can open the output
// only once the header has been read whole: a run whose input is no stack
// (swapped arguments, say) then never truncates the output.
class StackConversion {
 public:
  // `format` is Single or Double.
  StackConversion(io::ByteSource& input, Format format, const ConversionOptions& options = {});
  ~StackConversion();
  StackConversion(const StackConversion&) = delete;
  StackConversion& operator=(const StackConversion&) = delete;

  // Reads the twelve header entries. Complete when all of them were read,
  // else IncompleteHeader or ReadError (with the errno value in `error`).
  ConversionResult readHeader();

  // After a Complete readHeader(): writes the twelve header numbers and the
  // values as little-endian binary32 (Single) or binary64 (Double) numbers
  // to `output`, flushing before it returns. The values end at the end of
  // the input or at the first item that is no valid number; reading or
  // writing stops at the first error.
  ConversionResult writeStack(io::ByteSink& output);

  class Phases;

 private:
  std::unique_ptr<Phases> phases_;
};

// Both phases at once; nothing is written unless the header is whole.
ConversionResult convertStack(io::ByteSource& input, io::ByteSink& output, Format format,
                              const ConversionOptions& options = {});

}  // namespace brondel
