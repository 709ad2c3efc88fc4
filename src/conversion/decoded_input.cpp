#include "conversion/decoded_input.h"

#include <array>
#include <new>
#include <span>
#include <vector>

#include "io/decode/decoding_source.h"
#include "io/decode/detection.h"
#include "io/decode/format.h"
#include "io/decode/piece_finder.h"
#include "pipeline/parallel_decoding_source.h"

namespace brondel {
namespace {

// `decoder` read a block at a time, ahead on a thread of its own when
// `ahead`; with no memory for that, one block decoded when needed; none
// when not even that can be had.
std::unique_ptr<pipeline::PrefetchSource> readInBlocks(io::ByteSource& decoder, bool ahead,
                                                       const ConversionOptions& options) {
  try {
    return std::make_unique<pipeline::PrefetchSource>(decoder, ahead, options.decodedBlockSize, options.decodedBlocks);
  } catch (const std::bad_alloc&) {
  }
  try {
    return std::make_unique<pipeline::PrefetchSource>(decoder, false, options.decodedBlockSize, 1);
  } catch (const std::bad_alloc&) {
  }
  return nullptr;
}

}  // namespace

DecodedInput::DecodedInput(io::ByteSource& raw, const ConversionOptions& options)
    : endWatch_(raw),
      raw_(endWatch_),
      lookPastStop_(options.lookPastStop),
      decodedBlockSize_(options.decodedBlockSize) {
  const io::Compression compression = io::peekCompression(raw_);
  if (compression == io::Compression::None) return;
  // Where the decoded text is read a block at a time, and read ahead, is
  // decided here, once. Pieces decoded at once from a file are read
  // straight from their buffers, and only what is decoded in turn in
  // blocks. From a pipe, the one read-ahead thread in front reads whatever
  // decodes, so that it alone waits for the input.
  const bool fromFile = !raw_.canWait();
  // Pieces that decode apart (zstd frames, BGZF members, bzip2 blocks)
  // decode on threads of their own, several at once; an xz stream's blocks
  // on liblzma's threads; anything else on the decoding thread.
  if (options.decodeThreads > 1 && io::formatOf(compression).piecesDecodeApart()) {
    pipeline::InTurnReader inTurnReader;
    if (fromFile) {
      inTurnReader = [options](io::ByteSource& decoder, bool toTheEnd) {
        return readInBlocks(decoder, toTheEnd && options.readAhead, options);
      };
    }
    pipeline::ParallelDecoding settings = parallelDecoding(compression, options, std::move(inTurnReader));
    settings.tally = &wordEnds_;
    auto parallel = std::make_unique<pipeline::ParallelDecodingSource>(raw_, std::move(settings));
    parallel_ = parallel.get();
    decoder_ = checkedEnd(std::move(parallel), compression);
    if (fromFile) {
      source_ = decoder_.get();
      return;
    }
  } else {
    const io::DecoderThreads threads{options.decodeThreads, options.decodeThreads * options.decodeMemoryPerThread};
    decoder_ = checkedEnd(
        std::make_unique<io::DecodingSource>(raw_, compression, options.compressedBlockSize, threads, &wordEnds_),
        compression);
  }
  prefetch_ = readInBlocks(*decoder_, options.readAhead, options);
  if (!prefetch_) throw std::bad_alloc();
  source_ = prefetch_.get();
}

// A gzip input's decoded bytes end in an error when it is a BGZF file cut
// between two members: its end-of-file block is missing.
std::unique_ptr<io::DecodedSource> DecodedInput::checkedEnd(std::unique_ptr<io::DecodedSource> decoded,
                                                            io::Compression compression) const {
  if (compression != io::Compression::Gzip) return decoded;
  return std::make_unique<io::BgzfEndCheck>(std::move(decoded), endWatch_);
}

// The parallel source's settings, from the run's options.
pipeline::ParallelDecoding DecodedInput::parallelDecoding(io::Compression compression, const ConversionOptions& options,
                                                          pipeline::InTurnReader inTurnReader) {
  pipeline::ParallelDecoding settings;
  settings.compression = compression;
  settings.threads = options.decodeThreads;
  settings.memory = options.decodeThreads * options.decodeMemoryPerThread;
  settings.compressedBlockSize = options.compressedBlockSize;
  settings.limits = options.pieceLimits;
  settings.decodedAheadPerThread = options.decodedAheadPerThread;
  settings.piecesAheadPerThread = options.piecesAheadPerThread;
  settings.bufferSizes = {options.pieceBufferStep, options.smallestSpare, options.sparesPerThread};
  settings.inTurnReader = std::move(inTurnReader);
  return settings;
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
  std::array<char, kSmallestBuffer> small{};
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
