// bzip2 through libbz2, the reference its tests hold brondel's own
// decoder to: the same bytes, the same end and the same error.
#pragma once

#include <bzlib.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>

#include "io/decode/decode_error.h"
#include "io/decode/decoder.h"
#include "io/error.h"

namespace brondel::test {

inline constexpr std::size_t kLibbz2LargestCall = std::numeric_limits<unsigned>::max();

class Libbz2Decoder final : public io::Decoder {
 public:
  ~Libbz2Decoder() override { end(); }

  std::error_code startMember() override {
    end();
    if (BZ2_bzDecompressInit(&stream_, 0, 0) != BZ_OK) return io::systemError(ENOMEM);
    started_ = true;
    return {};
  }

  io::DecodeStep decode(const char* input, std::size_t inputSize, char* output, std::size_t outputSize) override {
    inputSize = std::min(inputSize, kLibbz2LargestCall);
    outputSize = std::min(outputSize, kLibbz2LargestCall);
    // libbz2 takes its input through a pointer to non-const; it only reads it.
    stream_.next_in = const_cast<char*>(input);
    stream_.avail_in = static_cast<unsigned>(inputSize);
    stream_.next_out = output;
    stream_.avail_out = static_cast<unsigned>(outputSize);
    const int result = BZ2_bzDecompress(&stream_);
    io::DecodeStep step;
    step.consumed = inputSize - stream_.avail_in;
    step.produced = outputSize - stream_.avail_out;
    if (result == BZ_STREAM_END) {
      step.state = io::DecodeStep::State::MemberEnd;
    } else if (result == BZ_MEM_ERROR) {
      step.fail(io::systemError(ENOMEM));
    } else if (result != BZ_OK) {
      step.fail(io::decodeError(io::Compression::Bzip2, io::DecodeFailure::Corrupt));
    }
    return step;
  }

 private:
  void end() {
    if (started_) BZ2_bzDecompressEnd(&stream_);
    started_ = false;
  }

  bz_stream stream_{};
  bool started_ = false;
};

inline std::unique_ptr<io::Decoder> makeLibbz2Decoder() { return std::make_unique<Libbz2Decoder>(); }

}  // namespace brondel::test
