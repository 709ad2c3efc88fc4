// Every tuning size of a conversion and its use of threads, in one place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "io/decode/piece_finder.h"

namespace brondel {

inline constexpr std::size_t kDefaultBlockSize = std::size_t{1} << 18;

// The buffer a conversion falls back to where a block's memory cannot be
// had: the output written, the look for damage read, in steps of this.
inline constexpr std::size_t kSmallestBuffer = 4096;

// The members' own values make a conversion on the calling thread alone,
// as tests and fuzzers mostly want it; defaultOptions() makes a run's.
struct ConversionOptions {
  std::size_t blockSize = kDefaultBlockSize;            // text bytes the reader scans at a time
  std::size_t outputBufferSize = std::size_t{1} << 18;  // bytes written at a time (>= 8)
  unsigned threads = 1;                                 // workers converting the values; 1: none started
  std::size_t chunkSize = std::size_t{1} << 18;         // text bytes a worker converts at a time (>= 1)
  // Chunks held at once, from read to written: this many a worker, and a
  // few more for the reading and the writing; the first few are converted
  // before any worker starts (a short stack needs none).
  std::size_t slotsPerThread = 2;
  std::size_t extraSlots = 2;
  std::size_t chunksBeforeThreads = 4;
  bool readAhead = false;                                  // a compressed input decodes on a thread of its own
  std::size_t compressedBlockSize = std::size_t{1} << 17;  // compressed bytes read at a time
  std::size_t decodedBlockSize = std::size_t{1} << 18;     // decoded bytes handed on at a time
  std::size_t decodedBlocks = 4;                           // decoded blocks held at most when reading ahead
  // Threads decoding compressed input whose pieces decode apart (the blocks
  // of an xz stream, zstd frames, BGZF members; 1: the decoding thread
  // alone), and the memory each may take: pieces that need more decode on
  // fewer threads. The largest zstd frame, BGZF member or bzip2 block
  // decoded apart (larger ones decode on the decoding thread alone): its
  // compressed bytes, its decoded bytes (a bzip2 block's room at the
  // start), and a zstd frame's window.
  unsigned decodeThreads = 1;
  std::uint64_t decodeMemoryPerThread = std::uint64_t{64} << 20;
  io::PieceLimits pieceLimits{std::size_t{32} << 20, std::uint64_t{32} << 20, std::uint64_t{8} << 20};
  // Decoded room queued for each thread decoding zstd frames or BGZF
  // members: pieces enough to keep it busy.
  std::uint64_t decodedAheadPerThread = std::uint64_t{16} << 20;
  std::size_t piecesAheadPerThread = 64;  // pieces queued at most for each thread, however small
  // The pieces' buffers: allocated in whole steps above one step, so that
  // pieces of about the same size share them; given-out ones of at least
  // `smallestSpare` bytes kept for the next pieces, a few for each thread.
  std::size_t pieceBufferStep = std::size_t{1} << 20;
  std::size_t smallestSpare = std::size_t{1} << 18;
  std::size_t sparesPerThread = 8;
  // After a header or values that end early in compressed input, decoded
  // bytes read on past the stop at most, looking for damage that explains it.
  std::uint64_t lookPastStop = std::uint64_t{64} << 20;
  int inputPipeSize = 1 << 20;  // asked for an input that is a pipe (F_SETPIPE_SZ)
};

// Under a limit on the address space, the least memory a decoding thread's
// share must be for pieces to decode at once.
inline constexpr std::uint64_t kLeastShareToDecodeAtOnce = std::uint64_t{8} << 20;

// A run's options: the values on every CPU this process may use, and a
// compressed input decoded on a thread of its own and, where its pieces
// allow, on every CPU too: decoding costs many times what converting does.
// Under a limit on the address space, decoding at once takes less memory.
ConversionOptions defaultOptions();

}  // namespace brondel
