#include "conversion/decoded_input.h"

#include <new>
#include <vector>

#include "io/decode/compression.h"

namespace brondel {

DecodedInput::DecodedInput(io::ByteSource& raw, const ConversionOptions& options)
    : raw_(raw), lookPastStop_(options.lookPastStop), decodedBlockSize_(options.decodedBlockSize) {
  const io::Compression compression = io::peekCompression(raw_);
  if (compression == io::Compression::None) return;
  const io::DecoderThreads threads{options.decodeThreads, options.decodeThreads * options.decodeMemoryPerThread};
  decoder_ = std::make_unique<io::DecodingSource>(raw_, compression, options.compressedBlockSize, threads);
  try {
    prefetch_ = std::make_unique<pipeline::PrefetchSource>(*decoder_, options.readAhead, options.decodedBlockSize,
                                                           options.decodedBlocks);
  } catch (const std::bad_alloc&) {
    // No memory for the blocks read ahead: one block, decoded when needed.
    prefetch_ = std::make_unique<pipeline::PrefetchSource>(*decoder_, false, options.decodedBlockSize, 1);
  }
  source_ = prefetch_.get();
}

ConversionResult DecodedInput::confirmStop(const ConversionResult& result) {
  if (!decoder_ || result.status == ConversionStatus::ReadError || result.status == ConversionStatus::WriteError) {
    return result;
  }
  const bool bounded =
      result.status == ConversionStatus::EarlyEnd || result.status == ConversionStatus::IncompleteHeader;
  // The blocks read ahead come first; then the decoder is read in this thread.
  prefetch_->stop();
  std::vector<char> buffer(decodedBlockSize_);
  for (;;) {
    if (decoder_->verifiedThrough(result.stopOffset)) return result;
    if (bounded && decoder_->decodedBytes() >= result.stopOffset + lookPastStop_) return result;
    const io::ReadResult read = prefetch_->read(buffer.data(), buffer.size());
    if (read.ended()) return result;
    if (read.error) return {ConversionStatus::ReadError, read.error, {}};
  }
}

}  // namespace brondel
