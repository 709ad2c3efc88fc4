// One run of the conversion: an ASCII stack, plain or compressed, into one
// binary stack. The command line, the tests and the fuzzers all convert
// through here.
#pragma once

#include <memory>

#include "conversion/conversion_options.h"
#include "conversion/progress_counters.h"
#include "io/byte_stream.h"
#include "stack/conversion_result.h"
#include "stack/stack_format.h"

namespace brondel {

// The conversion in its two phases, so that the caller can open the output
// only once the header has been read whole: a run whose input is no stack
// (swapped arguments, say) then never truncates the output.
class StackConversion {
 public:
  // Reads the first bytes of `input` to tell whether it is compressed.
  // `counters`, when given, count the run's bytes as they pass.
  StackConversion(io::ByteSource& input, Format format, const ConversionOptions& options = {},
                  ProgressCounters* counters = nullptr);
  ~StackConversion();
  StackConversion(const StackConversion&) = delete;
  StackConversion& operator=(const StackConversion&) = delete;

  bool compressed() const;

  // Reads the twelve header entries. Complete when all of them were read,
  // else IncompleteHeader or ReadError (with its reason in `error`).
  ConversionResult readHeader();

  // After a Complete readHeader(): writes the twelve header numbers and the
  // values as little-endian binary32 (Single) or binary64 (Double) numbers
  // to `output`, flushing before it returns. The values end at the end of
  // the input or at the first item that is no valid number; reading or
  // writing stops at the first error. The input is not read after.
  ConversionResult writeStack(io::ByteSink& output);

 private:
  class Run;
  std::unique_ptr<Run> run_;
};

// Both phases at once; nothing is written unless the header is whole.
ConversionResult convertStack(io::ByteSource& input, io::ByteSink& output, Format format,
                              const ConversionOptions& options = {});

}  // namespace brondel
