// bzip2 through libbz2: for the rare blocks brondel's own decoder leaves
// to it (randomised ones), and as the reference its tests compare with.
#include <bzlib.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "io/decode/decode_error.h"
#include "io/decode/decoder.h"
#include "io/error.h"

namespace brondel::io {
namespace {

constexpr std::size_t kLargestCall = std::numeric_limits<unsigned>::max();

class Libbz2Decoder final : public Decoder {
 public:
  ~Libbz2Decoder() override { end(); }

  std::error_code startMember() override {
    end();
    if (BZ2_bzDecompressInit(&stream_, 0, 0) != BZ_OK) return systemError(ENOMEM);
    started_ = true;
    return {};
  }

  DecodeStep decode(const char* input, std::size_t inputSize, char* output, std::size_t outputSize) override {
    inputSize = std::min(inputSize, kLargestCall);
    outputSize = std::min(outputSize, kLargestCall);
    // libbz2 takes its input through a pointer to non-const; it only reads it.
    stream_.next_in = const_cast<char*>(input);
    stream_.avail_in = static_cast<unsigned>(inputSize);
    stream_.next_out = output;
    stream_.avail_out = static_cast<unsigned>(outputSize);
    const int result = BZ2_bzDecompress(&stream_);
    DecodeStep step;
    step.consumed = inputSize - stream_.avail_in;
    step.produced = outputSize - stream_.avail_out;
    if (result == BZ_STREAM_END) {
      step.state = DecodeStep::State::MemberEnd;
    } else if (result == BZ_MEM_ERROR) {
      step.fail(systemError(ENOMEM));
    } else if (result != BZ_OK) {
      step.fail(decodeError(Compression::Bzip2, DecodeFailure::Corrupt));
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

}  // namespace

std::unique_ptr<Decoder> makeLibbz2Decoder() { return std::make_unique<Libbz2Decoder>(); }

}  // namespace brondel::io
