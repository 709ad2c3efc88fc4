// gzip through ISA-L's inflate. The member's header is read here, whole
// and checked (reserved flags, which gzip refuses, included), however its
// bytes arrive; ISA-L then inflates the deflate data and checks the
// trailer's CRC-32 and length. (Left to read the header itself, ISA-L 2.30
// reads memory it never wrote when a header's file name comes in a later
// call than its first ten bytes.)
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "io/decode/decode_error.h"
#include "io/decode/decoder.h"
#include "io/decode/gzip_header.h"

namespace brondel::io {
namespace {

constexpr std::size_t kLargestCall = std::numeric_limits<std::uint32_t>::max();

class GzipDecoder final : public Decoder {
 public:
  GzipDecoder() : state_(std::make_unique<inflate_state>()) {}

  std::error_code startMember() override {
    header_ = GzipHeaderReader();
    headerRead_ = false;
    return {};
  }

  DecodeStep decode(const char* input, std::size_t inputSize, char* output, std::size_t outputSize) override {
    DecodeStep step;
    const auto* in = reinterpret_cast<const std::uint8_t*>(input);
    if (!headerRead_ && !readHeader(in, inputSize, step)) return step;
    inputSize = std::min(inputSize, kLargestCall);
    outputSize = std::min(outputSize, kLargestCall);
    // ISA-L takes its input through a pointer to non-const; it only reads it.
    state_->next_in = const_cast<std::uint8_t*>(in);
    state_->avail_in = static_cast<std::uint32_t>(inputSize);
    state_->next_out = reinterpret_cast<std::uint8_t*>(output);
    state_->avail_out = static_cast<std::uint32_t>(outputSize);
    const int result = isal_inflate(state_.get());
    step.consumed += inputSize - state_->avail_in;
    step.produced = outputSize - state_->avail_out;
    if (result < 0) {
      step.fail(decodeError(Compression::Gzip, DecodeFailure::Corrupt));
    } else if (state_->block_state == ISAL_BLOCK_FINISH) {
      step.state = DecodeStep::State::MemberEnd;
    }
    return step;
  }

 private:
  // Takes header bytes from the front of the input (advancing `in` and
  // `inputSize`); true once the header is whole and inflating can begin.
  bool readHeader(const std::uint8_t*& in, std::size_t& inputSize, DecodeStep& step) {
    std::size_t taken = 0;
    const GzipHeaderReader::Result result = header_.take(in, inputSize, taken);
    step.consumed = taken;
    in += taken;
    inputSize -= taken;
    if (result == GzipHeaderReader::Result::Invalid) step.fail(decodeError(Compression::Gzip, DecodeFailure::Corrupt));
    if (result != GzipHeaderReader::Result::Whole) return false;
    headerRead_ = true;
    // A fresh state for every member: ISA-L keeps the last member's
    // output in its state, and a damaged member that points back past its
    // own start would copy from it, so that the bytes given before the
    // damage is found would depend on the member before.
    isal_inflate_init(state_.get());
    std::memset(state_->tmp_out_buffer, 0, sizeof state_->tmp_out_buffer);
    state_->crc_flag = ISAL_GZIP_NO_HDR_VER;  // the deflate data, then the trailer checked
    return true;
  }

  std::unique_ptr<inflate_state> state_;  // some 85 KiB: on the heap
  GzipHeaderReader header_;
  bool headerRead_ = false;
};

}  // namespace

std::unique_ptr<Decoder> makeGzipDecoder() { return std::make_unique<GzipDecoder>(); }

}  // namespace brondel::io
