// Byte streams that count what passes through them, for a progress report
// read from another thread: one relaxed addition per block, never per byte.
#pragma once

#include <atomic>
#include <cstdint>

#include "io/byte_stream.h"

namespace brondel::io {

class CountedSource final : public ByteSource {
 public:
  CountedSource(ByteSource& source, std::atomic<std::uint64_t>& count) : source_(source), count_(count) {}
  ReadResult read(char* buffer, std::size_t capacity) override {
    const ReadResult result = source_.read(buffer, capacity);
    count_.fetch_add(result.size, std::memory_order_relaxed);
    return result;
  }
  void interrupt() override { source_.interrupt(); }
  void clearInterrupt() override { source_.clearInterrupt(); }
  bool mayWait() const override { return source_.mayWait(); }
  bool canWait() const override { return source_.canWait(); }

 private:
  ByteSource& source_;
  std::atomic<std::uint64_t>& count_;
};

class CountedSink final : public ByteSink {
 public:
  CountedSink(ByteSink& sink, std::atomic<std::uint64_t>& count) : sink_(sink), count_(count) {}
  std::error_code write(const char* data, std::size_t size) override {
    std::error_code error = sink_.write(data, size);
    if (!error) count_.fetch_add(size, std::memory_order_relaxed);
    return error;
  }

 private:
  ByteSink& sink_;
  std::atomic<std::uint64_t>& count_;
};

}  // namespace brondel::io
