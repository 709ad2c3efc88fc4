/*
 * Builds the byte source the conversion reads. The constructor peeks at the first bytes through a
 * replaying source; for a compressed input it chains a decoder and a prefetching reader, which
 * source() then points at. confirmStop reads on past where a conversion stopped, so that a read
 * error in the data behind it becomes the outcome.
 */
#include "pipeline/decoded_input.h"

#include <vector>

namespace brondel::pipeline {

DecodedInput::DecodedInput(io::ByteSource& raw, bool ownThread) : raw_(raw) {
  compression_ = io::peekCompression(raw_);
  // For plain input decoder_ and prefetch_ stay null and source_ stays &raw_; confirmStop's first
  // test relies on this.
  if (compression_ == io::Compression::None) return;
  decoder_ = std::make_unique<io::DecodingSource>(raw_, compression_);
  prefetch_ = std::make_unique<PrefetchSource>(*decoder_, ownThread);
  source_ = prefetch_.get();
}

ConversionResult DecodedInput::confirmStop(const ConversionResult& result) {
  if (!decoder_ || result.status == ConversionStatus::ReadError || result.status == ConversionStatus::WriteError) {
    return result;
  }
  // An early end or incomplete header need not drain the whole input: decoding stops kLookPastStop
  // bytes past the stop offset.
  const bool bounded =
      result.status == ConversionStatus::EarlyEnd || result.status == ConversionStatus::IncompleteHeader;
  // The blocks read ahead come first; then the decoder is read in this thread.
  prefetch_->stop();
  std::vector<char> buffer(kDefaultPrefetchBlockSize);
  for (;;) {
    if (decoder_->verifiedThrough(result.stopOffset)) return result;
    if (bounded && decoder_->decodedBytes() >= result.stopOffset + kLookPastStop) return result;
    const std::int64_t n = prefetch_->read(buffer.data(), buffer.size());
    if (n == 0) return result;
    // A negative count carries the read error, negated into the result's code.
    if (n < 0) return {ConversionStatus::ReadError, static_cast<int>(-n), {}};
  }
}

ConversionResult confirmStop(DecodedInput& input, const ConversionResult& result) { return input.confirmStop(result); }

}  // namespace brondel::pipeline
