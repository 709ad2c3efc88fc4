// The values converted on every core: worker threads take turns to read
// the input in order, cutting it into chunks that end in white space, and
// each converts the chunk it read and then writes, in input order, the
// chunks' values that are next and ready, one worker at a time; the
// calling thread waits for the end.
//
// The pipeline only ever writes chunks that convert whole. At the first
// chunk that does not (it holds an item that is no valid number), at a run
// of a whole chunk without white space (a giant item), and at the end of
// the input or a read error, it stops and gives every byte it did not
// write back to the source, in order, so that the one-thread reader goes
// on from exactly there: stops, reports and errors are then that reader's
// own, whatever the thread count and the chunk size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "io/output_buffer.h"
#include "io/replay_source.h"
#include "stack/chunk_conversion.h"

namespace brondel::pipeline {

// Converts the values lying whole in [p, end) into `out`, as convertChunk
// does for one precision.
using ChunkKernel = ChunkProgress (*)(const char* p, const char* end, char* out, const char* outLimit);

struct PipelineOptions {
  unsigned threads;                 // worker threads
  std::size_t chunkSize;            // bytes read into one chunk (>= 1)
  ChunkKernel kernel;               // the conversion of a chunk
  std::size_t valueWidth;           // bytes a value takes in the output
  std::size_t slots;                // chunks held at once, read to written (> threads)
  std::size_t chunksBeforeThreads;  // converted before any worker starts
};

struct PipelineOutcome {
  std::uint64_t lineFeeds = 0;  // in the chunks written
  bool wroteChunks = false;     // a write error shows in the output buffer
  // Where a whole chunk without white space stopped it: the input's offset
  // of the giant item's first byte (an item at least a chunk long).
  std::optional<std::uint64_t> giantItemAt;
};

// Converts the input, `carry` (bytes already read) and then `source`, with
// `options.threads` workers, writing to `out`; gives back to `source`
// every byte it did not write. A short input starts no thread, and when no
// thread can be started nothing is written: the caller's reader goes on.
PipelineOutcome convertInParallel(io::ReplaySource& source, std::vector<char> carry, io::OutputBuffer& out,
                                  const PipelineOptions& options);

}  // namespace brondel::pipeline
