// A byte source read a block at a time, each read asking the source for a
// whole block, so that what the source gives (a decompressor, whose output
// before an error depends on the room it is given) is the same however the
// reader reads. On a thread of its own, the blocks are read ahead: while
// the conversion parses one, the next ones are already being decompressed;
// a few blocks at most are held at a time. Without the thread (or when none
// can be started) each block is read when the reader needs it.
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

  // Stops reading ahead, waiting for a read under way to return; read()
  // must not be called after.
  void stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    roomFreed_.notify_all();
    thread_.join();
  }

  // The blocks in the order they were read, then how the source ended.
  std::int64_t read(char* buffer, std::size_t capacity) override {
    if (!thread_.joinable()) return readInTurn(buffer, capacity);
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

  // Without a thread: the first block, refilled once it is given out.
  std::int64_t readInTurn(char* buffer, std::size_t capacity) {
    Block& block = blocks_.front();
    if (offset_ == block.size) {
      if (sourceEnded_) return endResult_;
      const std::int64_t n = source_.read(block.bytes.get(), blockSize_);
      if (n <= 0) {
        sourceEnded_ = true;
        endResult_ = n;
        return n;
      }
      block.size = static_cast<std::size_t>(n);
      offset_ = 0;
    }
    const std::size_t n = std::min(capacity, block.size - offset_);
    std::memcpy(buffer, block.bytes.get() + offset_, n);
    offset_ += n;
    return static_cast<std::int64_t>(n);
  }

  // The thread: fills free blocks in turn until the source ends or fails,
  // or the reader is destroyed.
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
