#include "pipeline/piece_buffers.h"

#include <iterator>

namespace brondel::pipeline {

PieceBuffers::Buffer PieceBuffers::take(std::size_t capacity, bool always) {
  auto fits = spare_.end();
  for (auto spare = spare_.begin(); spare != spare_.end(); ++spare) {
    if (spare->capacity >= capacity && (fits == spare_.end() || spare->capacity < fits->capacity)) fits = spare;
  }
  if (fits != spare_.end()) {
    Buffer buffer = std::move(*fits);
    spare_.erase(fits);
    return buffer;
  }
  while (!spare_.empty() && memory_ + capacity > budget_) {
    memory_ -= spare_.back().capacity;
    spare_.pop_back();
  }
  // Pieces of about the same size share buffers: whole MiB are allocated.
  constexpr std::size_t kStep = std::size_t{1} << 20;
  if (capacity > kStep) capacity = (capacity + kStep - 1) / kStep * kStep;
  if (!always && memory_ + capacity > budget_) return {};
  Buffer buffer{std::make_unique_for_overwrite<char[]>(capacity), capacity};
  memory_ += capacity;
  return buffer;
}

// Small ones (a skippable frame's) are not worth keeping: the allocator has
// them at hand.
void PieceBuffers::keep(Buffer buffer) {
  constexpr std::size_t kSmallestKept = std::size_t{1} << 18;
  if (!buffer.bytes) return;
  if (buffer.capacity >= kSmallestKept && spare_.size() < 8 * std::size_t{threads_}) {
    spare_.push_back(std::move(buffer));
  } else {
    memory_ -= buffer.capacity;
  }
}

}  // namespace brondel::pipeline
