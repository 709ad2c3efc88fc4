// A byte source read ahead on a thread of its own: while the conversion
// parses one block, the next ones are already being read (decompressed,
// for a compressed input). A few blocks at most are held at a time.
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
  explicit PrefetchSource(io::ByteSource& source, std::size_t blockSize = kDefaultPrefetchBlockSize,
                          std::size_t blocks = kDefaultPrefetchBlocks)
      : source_(source), blockSize_(blockSize), blocks_(blocks) {
    for (Block& block : blocks_) block.bytes = std::make_unique_for_overwrite<char[]>(blockSize_);
    try {
      thread_ = std::thread([this] { readAhead(); });
    } catch (const std::system_error&) {
      // No thread to be had: read() reads the source itself.
    }
  }

  PrefetchSource(const PrefetchSource&) = delete;
  PrefetchSource& operator=(const PrefetchSource&) = delete;

  ~PrefetchSource() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    roomFreed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // The blocks in the order they were read, then how the source ended.
  std::int64_t read(char* buffer, std::size_t capacity) override {
    if (!thread_.joinable()) return source_.read(buffer, capacity);
    std::unique_lock lock(mutex_);
    blockRead_.wait(lock, [this] { return filled_ > 0 || sourceEnded_; });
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

 private:
  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
  };

  // The thread: fills free blocks in turn until the source ends or fails,
  // or the reader is destroyed.
  void readAhead() {
    for (;;) {
      std::unique_lock lock(mutex_);
      roomFreed_.wait(lock, [this] { return filled_ < blocks_.size() || stopping_; });
      if (stopping_) return;
      Block& block = blocks_[(head_ + filled_) % blocks_.size()];
      lock.unlock();
      // The free block after the filled ones is this thread's alone.
      const std::int64_t n = source_.read(block.bytes.get(), blockSize_);
      lock.lock();
      if (n <= 0) {
        sourceEnded_ = true;
        endResult_ = n;
      } else {
        block.size = static_cast<std::size_t>(n);
        ++filled_;
      }
      lock.unlock();
      blockRead_.notify_one();
      if (n <= 0) return;
    }
  }

  io::ByteSource& source_;
  const std::size_t blockSize_;
  std::vector<Block> blocks_;
  std::mutex mutex_;
  std::condition_variable blockRead_;  // a block was filled, or the source ended
  std::condition_variable roomFreed_;  // a block was handed back, or the reader is going
  std::size_t head_ = 0;               // the oldest filled block
  std::size_t filled_ = 0;
  std::size_t offset_ = 0;  // bytes of the head block already given out
  bool sourceEnded_ = false;
  std::int64_t endResult_ = 0;
  bool stopping_ = false;
  std::thread thread_;  // last: started once everything it uses is ready
};

}  // namespace brondel::pipeline
