// The memory of pieces decoded at once: room for their compressed and
// decoded bytes, within a budget, kept for the next pieces once given out
// (fresh memory for every piece would be paged in again each time). The
// reading thread's alone, but for grow(), which a worker calls for the
// piece it decodes: the memory counted is shared, each change of it one
// atomic step that never passes the budget.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace brondel::pipeline {

// How buffers are sized and kept (the values: ConversionOptions).
struct PieceBufferSizes {
  std::size_t step = 0;             // above one step, allocated in whole steps
  std::size_t smallestSpare = 0;    // given-out buffers smaller than this are freed, not kept
  std::size_t sparesPerThread = 0;  // given-out buffers kept for each decoding thread
};

class PieceBuffers {
 public:
  struct Buffer {
    std::unique_ptr<char[]> bytes;
    std::size_t capacity = 0;
  };

  // `budget`: the bytes every buffer may take together, spare ones too;
  // `threads`: the decoding threads, whose pieces' buffers are worth keeping.
  PieceBuffers(std::uint64_t budget, unsigned threads, const PieceBufferSizes& sizes)
      : budget_(budget), threads_(threads), sizes_(sizes) {}

  // A buffer of at least `capacity` bytes: a spare one, or a new one where
  // the budget allows (spare ones too small given up for it); none (empty)
  // when it does not, unless `always` (the first piece queued). Throws
  // std::bad_alloc.
  Buffer take(std::size_t capacity, bool always);

  // A buffer given out: kept for the next pieces, a few at most.
  void keep(Buffer buffer);

  // Grows `buffer`, a piece's that a worker decodes, to `capacity` bytes,
  // its first `used` kept, where the budget allows; else the buffer stays
  // as it was. Any thread.
  enum class Growth { Grown, PastBudget, NoMemory };
  Growth grow(Buffer& buffer, std::size_t capacity, std::size_t used);

  // Frees the spare buffers and forgets the others (freed by their pieces):
  // the pieces are given up.
  void giveUpAll() {
    spare_.clear();
    memory_.store(0);
  }

 private:
  const std::uint64_t budget_;
  const unsigned threads_;
  const PieceBufferSizes sizes_;
  // Counts `bytes` more, unless that would pass the budget (and not `always`).
  bool count(std::uint64_t bytes, bool always);

  std::vector<Buffer> spare_;
  std::atomic<std::uint64_t> memory_{0};  // every buffer's, spare ones too
};

}  // namespace brondel::pipeline
