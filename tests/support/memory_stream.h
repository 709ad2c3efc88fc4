// Byte streams over memory, for the tests, the benchmark and the fuzzers.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "io/byte_stream.h"

namespace brondel::io {

// `likePipe`: read as a pipe's bytes would be (it says its reads can wait,
// though none does), for the paths a pipe takes.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes, bool likePipe = false) : rest_(bytes), likePipe_(likePipe) {}
  ReadResult read(char* buffer, std::size_t capacity) override {
    const std::size_t n = std::min(capacity, rest_.size());
    if (n > 0) std::memcpy(buffer, rest_.data(), n);
    rest_.remove_prefix(n);
    return {n, {}};
  }
  bool canWait() const override { return likePipe_; }

 private:
  std::string_view rest_;
  bool likePipe_;
};

class StringSink final : public ByteSink {
 public:
  std::error_code write(const char* data, std::size_t size) override {
    bytes.append(data, size);
    return {};
  }
  void keepFirst(std::uint64_t size) override {
    if (size < bytes.size()) bytes.resize(static_cast<std::size_t>(size));
  }
  std::string bytes;
};

}  // namespace brondel::io
