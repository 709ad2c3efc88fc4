// A byte source read a block at a time, each read asking the source for a
// whole block. On a thread of its own, the blocks are read ahead: while
// the conversion parses one, the next ones are already being decompressed;
// a few blocks at most are held at a time. Without the thread (or when none
// can be started, or once it is stopped) each block is read when the
// reader needs it.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "io/byte_stream.h"

namespace brondel::pipeline {

inline constexpr std::size_t kDefaultPrefetchBlockSize = std::size_t{1} << 18;
inline constexpr std::size_t kDefaultPrefetchBlocks = 4;

class PrefetchSource final : public io::ByteSource {
 public:
  explicit PrefetchSource(io::ByteSource& source, bool readAhead = true,
                          std::size_t blockSize = kDefaultPrefetchBlockSize,
                          std::size_t blocks = kDefaultPrefetchBlocks)
      : source_(source), blockSize_(blockSize), blocks_(readAhead ? blocks : 1) {
    for (Block& block : blocks_) block.bytes = std::make_unique_for_overwrite<char[]>(blockSize_);
    if (!readAhead) return;
    try {
      thread_ = std::thread([this] { readAheadLoop(); });
    } catch (const std::system_error&) {
      // No thread to be had: read() reads the blocks itself.
    }
  }

  PrefetchSource(const PrefetchSource&) = delete;
  PrefetchSource& operator=(const PrefetchSource&) = delete;

  ~PrefetchSource() override { stop(); }

  // Stops reading ahead at once, also when the thread waits for the source
  // (it is interrupted). Reads go on in the caller's thread: the blocks
  // already read first, then the source.
  void stop() {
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

  // The blocks in the order they were read, then how the source ended.
  std::int64_t read(char* buffer, std::size_t capacity) override {
    std::unique_lock lock(mutex_);
    if (thread_.joinable()) {
      blockRead_.wait(lock, [this] { return filled_ > 0 || sourceEnded_ || readerInterrupted_; });
      if (filled_ == 0 && !sourceEnded_) return io::kInterrupted;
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
    return static_cast<std::int64_t>(n);
  }

  // A reader waiting for the thread's next block returns kInterrupted; one
  // reading the source itself is interrupted by the source.
  void interrupt() override {
    if (!thread_.joinable()) {
      source_.interrupt();
      return;
    }
    {
      std::lock_guard lock(mutex_);
      readerInterrupted_ = true;
    }
    blockRead_.notify_all();
  }

  void clearInterrupt() override {
    if (!thread_.joinable()) {
      source_.clearInterrupt();
      return;
    }
    std::lock_guard lock(mutex_);
    readerInterrupted_ = false;
  }

 private:
  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
  };

  // Without a thread, with no block filled: reads the head block; an
  // interrupted read leaves it empty and is answered as the source's end
  // only when it was one.
  void fillHeadInTurn() {
    Block& block = blocks_[head_];
    const std::int64_t n = source_.read(block.bytes.get(), blockSize_);
    std::lock_guard lock(mutex_);
    recordRead(block, n);
  }

  // Called under mutex_: the outcome of one read into `block`.
  void recordRead(Block& block, std::int64_t n) {
    if (n > 0) {
      block.size = static_cast<std::size_t>(n);
      ++filled_;
    } else if (n == io::kInterrupted) {
      endResult_ = n;  // answered once, not kept: sourceEnded_ stays unset
    } else {
      sourceEnded_ = true;
      endResult_ = n;
    }
  }

  // The thread: fills free blocks in turn until the source ends or fails,
  // or the reader stops it.
  void readAheadLoop() {
    for (;;) {
      std::unique_lock lock(mutex_);
      roomFreed_.wait(lock, [this] { return filled_ < blocks_.size() || stopping_; });
      if (stopping_) return;
      Block& block = blocks_[(head_ + filled_) % blocks_.size()];
      lock.unlock();
      // The free block after the filled ones is this thread's alone.
      const std::int64_t n = source_.read(block.bytes.get(), blockSize_);
      lock.lock();
      if (n == io::kInterrupted) continue;  // stop() interrupts: stopping_ is set
      recordRead(block, n);
      lock.unlock();
      blockRead_.notify_one();
      if (n <= 0) return;
    }
  }

  io::ByteSource& source_;
  const std::size_t blockSize_;
  std::vector<Block> blocks_;
  std::mutex mutex_;
  std::condition_variable blockRead_;  // a block was filled, the source ended, or the reader is interrupted
  std::condition_variable roomFreed_;  // a block was handed back, or the reader is going
  std::size_t head_ = 0;               // the oldest filled block
  std::size_t filled_ = 0;
  std::size_t offset_ = 0;  // bytes of the head block already given out
  bool sourceEnded_ = false;
  std::int64_t endResult_ = 0;
  bool stopping_ = false;
  bool readerInterrupted_ = false;
  std::thread thread_;  // last: started once everything it uses is ready
};

}  // namespace brondel::pipeline
