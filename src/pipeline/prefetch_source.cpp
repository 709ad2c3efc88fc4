#include "pipeline/prefetch_source.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace brondel::pipeline {

PrefetchSource::PrefetchSource(io::ByteSource& source, bool readAhead, std::size_t blockSize, std::size_t blocks)
    : source_(source), blockSize_(blockSize), blocks_(readAhead ? blocks : 1), aheadLater_(readAhead) {
  // One block now; the others once the thread reads ahead.
  blocks_.front().bytes = std::make_unique_for_overwrite<char[]>(blockSize_);
}

void PrefetchSource::stop() {
  {
    std::lock_guard lock(mutex_);
    aheadLater_ = false;
  }
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  roomFreed_.notify_all();
  source_.interrupt();
  thread_.join();
  source_.clearInterrupt();
  std::lock_guard lock(mutex_);
  readingAhead_ = false;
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
    if (aheadLater_ && filled_ > 0) startReadingAhead();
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
    head_ = (head_ + 1) % ringSize_;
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

// From any thread, while the reader may be starting the thread: whether
// it reads ahead is asked under the lock. Without it, the reader reads the
// source itself, which is interrupted; the flag also stops a wait for a
// thread started after that.
void PrefetchSource::interrupt() {
  {
    std::lock_guard lock(mutex_);
    readerInterrupted_ = true;
    if (!readingAhead_) source_.interrupt();
  }
  blockRead_.notify_all();
}

// The source too: an interruption may have reached it before the thread
// started, which would then read it interrupted.
void PrefetchSource::clearInterrupt() {
  std::lock_guard lock(mutex_);
  readerInterrupted_ = false;
  source_.clearInterrupt();
}

// Once the first block is read in turn, which had the source take what it
// needs to go on (a decoder its state), the thread reads ahead: what
// decoding needs comes before the thread's stack and blocks, so that
// reading ahead gives way to memory, never decoding. With no thread to be
// had, read() goes on reading one block at a time itself. Under mutex_.
void PrefetchSource::startReadingAhead() {
  aheadLater_ = false;
  readingAhead_ = thread_.start([this] { readAheadLoop(); });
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
    roomFreed_.wait(lock, [this] { return filled_ < ringSize_ || stopping_; });
    if (stopping_) return;
    Block& block = blocks_[(head_ + filled_) % ringSize_];
    lock.unlock();
    // The free block after the filled ones is this thread's alone.
    const io::ReadResult read = source_.read(block.bytes.get(), blockSize_);
    lock.lock();
    if (read.interrupted()) continue;  // stop() interrupts: stopping_ is set
    recordRead(block, read);
    lock.unlock();
    blockRead_.notify_one();
    if (read.size == 0) return;
    if (ringSize_ == 1 && blocks_.size() > 1) addBlocks();
  }
}

// After the first read, which had the source take what it needs (a
// decoder its state): the other blocks, as many as memory allows, so that
// reading ahead gives way to what decoding needs, never the reverse.
// Those past the ring are this thread's alone until the ring takes them
// in; a ring of one block never wraps, so it grows at its end.
void PrefetchSource::addBlocks() {
  std::size_t had = 1;
  for (; had < blocks_.size(); ++had) {
    try {
      blocks_[had].bytes = std::make_unique_for_overwrite<char[]>(blockSize_);
    } catch (const std::bad_alloc&) {
      break;
    }
  }
  std::lock_guard lock(mutex_);
  ringSize_ = had;
}

}  // namespace brondel::pipeline
