// Byte streams that fail, or that deliver their bytes slowly, on purpose.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "io/byte_stream.h"

namespace brondel::test {

// A source that delivers the first `good` bytes of `bytes` and then fails
// with EIO.
class FailingSource final : public io::ByteSource {
 public:
  FailingSource(std::string bytes, std::size_t good) : bytes_(std::move(bytes)), good_(good) {}
  io::ReadResult read(char* buffer, std::size_t capacity) override {
    if (offset_ >= good_) return {0, io::systemError(EIO)};
    const std::size_t n = std::min(capacity, good_ - offset_);
    std::memcpy(buffer, bytes_.data() + offset_, n);
    offset_ += n;
    return {n, {}};
  }

 private:
  std::string bytes_;
  std::size_t good_;
  std::size_t offset_ = 0;
};

// A sink that accepts `limit` bytes and then fails every write with ENOSPC.
class FailingSink final : public io::ByteSink {
 public:
  explicit FailingSink(std::size_t limit) : limit_(limit) {}
  std::error_code write(const char* data, std::size_t size) override {
    if (accepted.size() + size > limit_) return io::systemError(ENOSPC);
    accepted.append(data, size);
    return {};
  }
  std::string accepted;

 private:
  std::size_t limit_;
};

// A source like a pipe fed in small pieces: 1 to 13 bytes a read, with a
// short pause now and then.
class TricklingSource final : public io::ByteSource {
 public:
  explicit TricklingSource(std::string bytes) : bytes_(std::move(bytes)) {}
  io::ReadResult read(char* buffer, std::size_t capacity) override {
    if (++reads_ % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    const std::size_t n = std::min({capacity, bytes_.size() - offset_, reads_ % 13 + 1});
    std::memcpy(buffer, bytes_.data() + offset_, n);
    offset_ += n;
    return {n, {}};
  }

 private:
  std::string bytes_;
  std::size_t offset_ = 0;
  std::size_t reads_ = 0;
};

}  // namespace brondel::test
