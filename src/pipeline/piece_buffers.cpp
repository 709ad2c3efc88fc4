/*
 * Hands out byte buffers for pieces under one shared memory budget, and reuses the buffers given
 * back. take() looks for a spare buffer first; if none fits, it frees spares until a new
 * allocation fits, rounds the size up and counts it. grow() swaps a buffer for a larger copy,
 * counting only the difference. keep() either files a buffer as a spare or stops counting it.
 * count() is the one atomic check-and-add against the budget.
 */
#include "pipeline/piece_buffers.h"

#include <cstring>
#include <iterator>
#include <new>

namespace brondel::pipeline {

PieceBuffers::Buffer PieceBuffers::take(std::size_t capacity, bool always) {
  auto fits = spare_.end();
  for (auto spare = spare_.begin(); spare != spare_.end(); ++spare) {
    // Best fit: the smallest spare at least as large as asked; on equal capacities the first one
    // stays chosen.
    if (spare->capacity >= capacity && (fits == spare_.end() || spare->capacity < fits->capacity)) fits = spare;
  }
  if (fits != spare_.end()) {
    Buffer buffer = std::move(*fits);
    spare_.erase(fits);
    return buffer;
  }
  // Spares are counted in memory_, so dropping them frees budget; the loop also stops once no
  // spare is left.
  while (!spare_.empty() && memory_.load() + capacity > budget_) {
    memory_ -= spare_.back().capacity;
    spare_.pop_back();
  }
  // Pieces of about the same size share buffers: whole steps are allocated.
  const std::size_t step = sizes_.step;
  // With a step of 4096, 5000 bytes become (5000 + 4095) / 4096 * 4096 = 8192; a request at or
  // below one step is allocated as asked.
  if (capacity > step) capacity = (capacity + step - 1) / step * step;
  if (!count(capacity, always)) return {};
  try {
    return {std::make_unique_for_overwrite<char[]>(capacity), capacity};
  } catch (const std::bad_alloc&) {
    // The bytes were counted but never allocated, so they are uncounted before the exception
    // propagates.
    memory_ -= capacity;
    throw;
  }
}

bool PieceBuffers::count(std::uint64_t bytes, bool always) {
  std::uint64_t memory = memory_.load();
  // On failure compare_exchange_weak reloads `memory`, so the budget test is repeated against the
  // latest count.
  do {
    if (!always && memory + bytes > budget_) return false;
  } while (!memory_.compare_exchange_weak(memory, memory + bytes));
  return true;
}

PieceBuffers::Growth PieceBuffers::grow(Buffer& buffer, std::size_t capacity, std::size_t used) {
  const std::size_t extra = capacity - buffer.capacity;
  if (!count(extra, false)) return Growth::PastBudget;
  std::unique_ptr<char[]> bytes;
  try {
    bytes = std::make_unique_for_overwrite<char[]>(capacity);
  } catch (const std::bad_alloc&) {
    memory_ -= extra;
    return Growth::NoMemory;
  }
  // Only the first `used` bytes carry over; the rest of the new buffer is left uninitialised.
  std::memcpy(bytes.get(), buffer.bytes.get(), used);
  buffer = {std::move(bytes), capacity};
  return Growth::Grown;
}

// Small ones (a skippable frame's) are not worth keeping: the allocator has
// them at hand.
void PieceBuffers::keep(Buffer buffer) {
  if (!buffer.bytes) return;
  if (buffer.capacity >= sizes_.smallestSpare && spare_.size() < sizes_.sparesPerThread * threads_) {
    spare_.push_back(std::move(buffer));
  } else {
    memory_ -= buffer.capacity;
  }
}

}  // namespace brondel::pipeline
