// A byte source read a block at a time, each read asking the source for a
// whole block. On a thread of its own, from the second block on, the
// blocks are read ahead: while the conversion parses one, the next ones
// are already being decompressed; a few blocks at most are held at a time. Without the thread (or when none
// can be started, or once it is stopped) each block is read when the
// reader needs it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "io/byte_stream.h"
#include "io/os/thread.h"

namespace brondel::pipeline {

class PrefetchSource final : public io::ByteSource {
 public:
  PrefetchSource(io::ByteSource& source, bool readAhead, std::size_t blockSize, std::size_t blocks);
  PrefetchSource(const PrefetchSource&) = delete;
  PrefetchSource& operator=(const PrefetchSource&) = delete;
  ~PrefetchSource() override { stop(); }

  // Stops reading ahead at once, also when the thread waits for the source
  // (it is interrupted). Reads go on in the caller's thread: the blocks
  // already read first, then the source. No read may run meanwhile.
  void stop();

  // The blocks in the order they were read, then how the source ended.
  io::ReadResult read(char* buffer, std::size_t capacity) override;

  // A reader waiting for the thread's next block is interrupted; one
  // reading the source itself is interrupted by the source.
  void interrupt() override;
  void clearInterrupt() override;
  bool mayWait() const override;

 private:
  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
  };

  void fillHeadInTurn();
  void recordRead(Block& block, const io::ReadResult& read);
  void readAheadLoop();
  void addBlocks();
  void startReadingAhead();

  io::ByteSource& source_;
  const std::size_t blockSize_;
  std::vector<Block> blocks_;
  std::size_t ringSize_ = 1;  // the blocks in use, from the first: the others are not had yet
  mutable std::mutex mutex_;
  std::condition_variable blockRead_;  // a block was filled, the source ended, or the reader is interrupted
  std::condition_variable roomFreed_;  // a block was handed back, or the reader is going
  std::size_t head_ = 0;               // the oldest filled block
  std::size_t filled_ = 0;
  std::size_t offset_ = 0;  // bytes of the head block already given out
  bool sourceEnded_ = false;
  io::ReadResult endResult_;
  bool stopping_ = false;
  bool aheadLater_;  // the thread starts once the first block is read
  bool readerInterrupted_ = false;
  bool readingAhead_ = false;  // thread_ runs: set and cleared by the reader, under mutex_, asked by any thread
  io::os::Thread thread_;      // last: started once everything it uses is ready
};

}  // namespace brondel::pipeline
