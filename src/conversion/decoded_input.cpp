#include "conversion/decoded_input.h"

#include <array>
#include <new>
#include <span>
#include <vector>

#include "io/decode/compression.h"
#include "io/decode/decoding_source.h"
#include "io/decode/format.h"
#include "io/decode/piece_finder.h"
#include "pipeline/parallel_decoding_source.h"

namespace brondel {

DecodedInput::DecodedInput(io::ByteSource& raw, const ConversionOptions& options)
    : raw_(raw), lookPastStop_(options.lookPastStop), decodedBlockSize_(options.decodedBlockSize) {
  const io::Compression compression = io::peekCompression(raw_);
  if (compression == io::Compression::None) return;
  // From a file, pieces decoded at once are read straight from their
  // buffers. From a pipe, the read-ahead thread reads them, so that it alone
  // waits for the input.
  const bool readPiecesDirectly = !raw_.canWait();
  decoder_ = makeDecoder(compression, options, readPiecesDirectly);
  if (parallel_ != nullptr && readPiecesDirectly) {
    source_ = decoder_.get();
    return;
  }
  try {
    prefetch_ = std::make_unique<pipeline::PrefetchSource>(*decoder_, options.readAhead, options.decodedBlockSize,
                                                           options.decodedBlocks);
  } catch (const std::bad_alloc&) {
    // No memory for the blocks read ahead: one block, decoded when needed.
    prefetch_ = std::make_unique<pipeline::PrefetchSource>(*decoder_, false, options.decodedBlockSize, 1);
  }
  source_ = prefetch_.get();
}

// Inputs whose pieces a finder tells apart (zstd frames, BGZF members,
// bzip2 blocks) decode on threads of their own, several at once; an xz
// stream's blocks on liblzma's threads; anything else on the decoding thread.
std::unique_ptr<io::DecodedSource> DecodedInput::makeDecoder(io::Compression compression,
                                                             const ConversionOptions& options,
                                                             bool readPiecesDirectly) {
  const std::uint64_t memory = options.decodeThreads * options.decodeMemoryPerThread;
  if (options.decodeThreads > 1 && io::formatOf(compression).piecesDecodeApart()) {
    pipeline::ParallelDecoding settings;
    settings.compression = compression;
    settings.threads = options.decodeThreads;
    settings.memory = memory;
    settings.compressedBlockSize = options.compressedBlockSize;
    settings.limits = options.pieceLimits;
    settings.decodedAheadPerThread = options.decodedAheadPerThread;
    settings.readDirectly = readPiecesDirectly;
    settings.readAhead = options.readAhead;
    settings.decodedBlockSize = options.decodedBlockSize;
    settings.decodedBlocks = options.decodedBlocks;
    auto parallel = std::make_unique<pipeline::ParallelDecodingSource>(raw_, settings);
    parallel_ = parallel.get();
    return parallel;
  }
  const io::DecoderThreads threads{options.decodeThreads, memory};
  return std::make_unique<io::DecodingSource>(raw_, compression, options.compressedBlockSize, threads);
}

ConversionResult DecodedInput::confirmStop(const ConversionResult& result) {
  if (!decoder_ || result.status == ConversionStatus::ReadError || result.status == ConversionStatus::WriteError) {
    return result;
  }
  const bool bounded =
      result.status == ConversionStatus::EarlyEnd || result.status == ConversionStatus::IncompleteHeader;
  // The blocks read ahead come first; then the decoder is read in this thread.
  stopReading();
  // Where a block cannot be had, the look goes on in small steps.
  std::vector<char> block;
  try {
    block.resize(decodedBlockSize_);
  } catch (const std::bad_alloc&) {
  }
  std::array<char, 4096> small{};
  const std::span<char> buffer = block.empty() ? std::span<char>(small) : std::span<char>(block);
  for (;;) {
    if (decoder_->verifiedThrough(result.stopOffset)) return result;
    if (bounded && decoder_->decodedBytes() >= result.stopOffset + lookPastStop_) return result;
    const io::ReadResult read = source_->read(buffer.data(), buffer.size());
    if (read.ended()) return result;
    if (read.error) return {ConversionStatus::ReadError, read.error, {}};
  }
}

}  // namespace brondel
