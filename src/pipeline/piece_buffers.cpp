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
  // Pieces of about the same size share buffers: whole steps are allocated.
  const std::size_t step = sizes_.step;
  if (capacity > step) capacity = (capacity + step - 1) / step * step;
  if (!always && memory_ + capacity > budget_) return {};
  Buffer buffer{std::make_unique_for_overwrite<char[]>(capacity), capacity};
  memory_ += capacity;
  return buffer;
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
