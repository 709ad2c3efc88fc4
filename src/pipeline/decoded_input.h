// The input as the conversion reads it: a compressed input (told by its
// first bytes) decompressed on a thread of its own, any other input as it
// is, byte for byte.
#pragma once

#include <memory>

#include "io/byte_stream.h"
#include "io/decode/compression.h"
#include "io/decode/decoding_source.h"
#include "io/replay_source.h"
#include "pipeline/prefetch_source.h"
#include "stack/convert_stack.h"

namespace brondel::pipeline {

class DecodedInput {
 public:
  // Reads the first bytes of `raw` to tell its format. With `ownThread`
  // unset, a compressed input is decompressed as the conversion reads it,
  // in the same blocks.
  explicit DecodedInput(io::ByteSource& raw, bool ownThread = true);

  io::ByteSource& source() { return *source_; }

  // Reads what is left of a compressed input and returns 0, or the read
  // error that damaged data ahead of it gives; 0 at once for plain input.
  int readRest();

  // Stops reading ahead (waiting for a read under way to return), so that
  // the raw input can be closed; source() must not be read after.
  void stopReading() {
    if (prefetch_) prefetch_->stop();
  }

 private:
  io::ReplaySource raw_;  // the first bytes handed back after the look
  io::Compression compression_ = io::Compression::None;
  std::unique_ptr<io::DecodingSource> decoder_;
  std::unique_ptr<PrefetchSource> prefetch_;
  io::ByteSource* source_ = &raw_;
};

// Damaged compressed data decodes to text that may stop the header or the
// values before the damage is detected, and the values may end at an end
// marker before it: unless reading or writing failed, the rest of a
// compressed input is read, and a read error there is the outcome. For a
// conversion's last outcome (a header that is whole is none).
ConversionResult confirmStop(DecodedInput& input, const ConversionResult& result);

}  // namespace brondel::pipeline
