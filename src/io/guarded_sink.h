// The run's output as a sink: each write is made under an
// os::OutputWrite, so that an interruption never empties the file while a
// worker's write is under way, nor lets one land after.
#pragma once

#include <cerrno>
#include <cstddef>
#include <system_error>

#include "io/byte_stream.h"
#include "io/error.h"
#include "io/os/interruption.h"

namespace brondel::io {

class GuardedSink final : public ByteSink {
 public:
  explicit GuardedSink(ByteSink& sink) : sink_(sink) {}
  std::error_code write(const char* data, std::size_t size) override {
    const os::OutputWrite write;
    if (!write.allowed()) return systemError(EINTR);  // the run is being interrupted and ends
    return sink_.write(data, size);
  }

 private:
  ByteSink& sink_;
};

}  // namespace brondel::io
