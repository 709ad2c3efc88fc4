// The input as the conversion reads it: a compressed input (told by its
// first bytes) decompressed, any other input as it is, byte for byte; and
// the look for damage behind a compressed input's stop.
#pragma once

#include <memory>

#include "conversion/conversion_options.h"
#include "io/byte_stream.h"
#include "io/decode/bgzf.h"
#include "io/decode/compression.h"
#include "io/decode/decoded_source.h"
#include "io/replay_source.h"
#include "pipeline/parallel_decoding_source.h"
#include "pipeline/prefetch_source.h"
#include "stack/conversion_result.h"
#include "stack/word_ends.h"

namespace brondel {

class DecodedInput {
 public:
  // Reads the first bytes of `raw` to tell its format. With
  // `options.readAhead` unset, a compressed input is decompressed as the
  // conversion reads it, in the same blocks.
  DecodedInput(io::ByteSource& raw, const ConversionOptions& options);

  io::ByteSource& source() { return *source_; }
  bool compressed() const { return decoder_ != nullptr; }

  // Damaged compressed data decodes to text that may stop the header or
  // the values before the damage is detected, and the values may end at an
  // end marker before it: unless reading or writing failed, a compressed
  // input is read on until the member (gzip member, zstd frame, xz or
  // bzip2 stream) that holds the stop has ended and its checks are
  // verified, and a read error there is the outcome. After a header or
  // values that end early, never more than `options.lookPastStop` decoded
  // bytes past the stop are read: the stop is then reported as it was
  // found. For a conversion's last outcome (a header that is whole is
  // none); plain input is never read on.
  ConversionResult confirmStop(const ConversionResult& result);

  // Of a compressed input, once no longer read: the words of its text
  // that ended in what checks vouched for (each with the white space after
  // it), from the first; none before a check passed, or for plain input.
  std::optional<std::uint64_t> checkedWordEnds() const {
    return decoder_ ? decoder_->ledger().checkedTally() : std::nullopt;
  }

  // Stops reading ahead at once (a read under way is interrupted), so that
  // the raw input can be closed; source() must not be read after.
  void stopReading() {
    if (prefetch_) prefetch_->stop();
    if (parallel_ != nullptr) parallel_->stopReadingAhead();
  }

 private:
  std::unique_ptr<io::DecodedSource> checkedEnd(std::unique_ptr<io::DecodedSource> decoded,
                                                io::Compression compression) const;
  static pipeline::ParallelDecoding parallelDecoding(io::Compression compression, const ConversionOptions& options,
                                                     pipeline::InTurnReader inTurnReader);

  io::BgzfEndWatch endWatch_;  // whether a BGZF file ends with its end-of-file block
  io::ReplaySource raw_;       // the first bytes handed back after the look
  std::uint64_t lookPastStop_;
  std::size_t decodedBlockSize_;
  WordEnds wordEnds_;  // counted in the decoded text as it is given out
  std::unique_ptr<io::DecodedSource> decoder_;
  pipeline::ParallelDecodingSource* parallel_ = nullptr;  // the decoder, when its pieces decode at once
  std::unique_ptr<pipeline::PrefetchSource> prefetch_;
  io::ByteSource* source_ = &raw_;
};

}  // namespace brondel
