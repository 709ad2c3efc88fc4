#include "pipeline/prefetch_source.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace brondel::pipeline {

PrefetchSource::PrefetchSource(io::ByteSource& source, bool readAhead, std::size_t blockSize, std::size_t blocks)
    : source_(source), blockSize_(blockSize), blocks_(readAhead ? blocks : 1) {
  for (Block& block : blocks_) block.bytes = std::make_unique_for_overwrite<char[]>(blockSize_);
  if (!readAhead) return;
  try {
    thread_ = std::thread([this] { readAheadLoop(); });
  } catch (const std::system_error&) {
    // No thread to be had: read() reads the blocks itself.
  }
}

void PrefetchSource::stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  roomFreed_.notify_all();
  source_.interrupt();
  thread_.join();
  source_.clearInterrupt();
}

io::ReadResult PrefetchSource::read(char* buffer, std::size_t capacity) {
  std::unique_lock lock(mutex_);
  if (thread_.joinable()) {
    blockRead_.wait(lock, [this] { return filled_ > 0 || sourceEnded_ || readerInterrupted_; });
    if (filled_ == 0 && !sourceEnded_) return {0, io::interruptedError()};
  } else if (filled_ == 0 && !sourceEnded_) {
    lock.unlock();
    fillHeadInTurn();
    lock.lock();
  }
  if (filled_ == 0) return endResult_;
  Block& block = blocks_[head_];
  lock.unlock();
  // The head block is the reader's alone until it is handed back.
  const std::size_t n = std::min(capacity, block.size - offset_);
  std::memcpy(buffer, block.bytes.get() + offset_, n);
  offset_ += n;
  if (offset_ == block.size) {
    offset_ = 0;
    lock.lock();
    head_ = (head_ + 1) % blocks_.size();
    --filled_;
    lock.unlock();
    roomFreed_.notify_one();
  }
  return {n, {}};
}

bool PrefetchSource::mayWait() const {
  if (!thread_.joinable()) return source_.mayWait();
  std::lock_guard lock(mutex_);
  return filled_ == 0 && !sourceEnded_;
}

void PrefetchSource::interrupt() {
  if (thread_.joinable()) {
    setReaderInterrupted(true);
  } else {
    source_.interrupt();
  }
}

void PrefetchSource::clearInterrupt() {
  if (thread_.joinable()) {
    setReaderInterrupted(false);
  } else {
    source_.clearInterrupt();
  }
}

void PrefetchSource::setReaderInterrupted(bool interrupted) {
  {
    std::lock_guard lock(mutex_);
    readerInterrupted_ = interrupted;
  }
  blockRead_.notify_all();
}

// Without a thread, with no block filled: reads the head block; an
// interrupted read leaves it empty and is answered as the source's end
// only when it was one.
void PrefetchSource::fillHeadInTurn() {
  Block& block = blocks_[head_];
  const io::ReadResult read = source_.read(block.bytes.get(), blockSize_);
  std::lock_guard lock(mutex_);
  recordRead(block, read);
}

// Called under mutex_: the outcome of one read into `block`.
void PrefetchSource::recordRead(Block& block, const io::ReadResult& read) {
  if (read.size > 0) {
    block.size = read.size;
    ++filled_;
  } else if (read.interrupted()) {
    endResult_ = read;  // answered once, not kept: sourceEnded_ stays unset
  } else {
    sourceEnded_ = true;
    endResult_ = read;
  }
}

// The thread: fills free blocks in turn until the source ends or fails,
// or the reader stops it.
void PrefetchSource::readAheadLoop() {
  for (;;) {
    std::unique_lock lock(mutex_);
    roomFreed_.wait(lock, [this] { return filled_ < blocks_.size() || stopping_; });
    if (stopping_) return;
    Block& block = blocks_[(head_ + filled_) % blocks_.size()];
    lock.unlock();
    // The free block after the filled ones is this thread's alone.
    const io::ReadResult read = source_.read(block.bytes.get(), blockSize_);
    lock.lock();
    if (read.interrupted()) continue;  // stop() interrupts: stopping_ is set
    recordRead(block, read);
    lock.unlock();
    blockRead_.notify_one();
    if (read.size == 0) return;
  }
}

}  // namespace brondel::pipeline
