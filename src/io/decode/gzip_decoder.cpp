// gzip through ISA-L's inflate, which checks each member's header, CRC-32
// and length; the header's reserved flag bits, which it passes over, are
// checked here, as gzip itself refuses a member that sets them.
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "io/decode/decode_error.h"
#include "io/decode/decoder.h"

namespace brondel::io {
namespace {

constexpr std::size_t kLargestCall = std::numeric_limits<std::uint32_t>::max();

// The header's flag byte (FLG) and the bits of it that no gzip writer may set.
constexpr std::size_t kFlagsOffset = 3;
constexpr unsigned char kReservedFlags = 0xE0;

class GzipDecoder final : public Decoder {
 public:
  GzipDecoder() : state_(std::make_unique<inflate_state>()) {}

  int startMember() override {
    isal_inflate_init(state_.get());
    state_->crc_flag = ISAL_GZIP;
    memberOffset_ = 0;
    return 0;
  }

  DecodeStep decode(const char* input, std::size_t inputSize, char* output, std::size_t outputSize) override {
    inputSize = std::min(inputSize, kLargestCall);
    outputSize = std::min(outputSize, kLargestCall);
    if (setsReservedFlags(input, inputSize)) {
      DecodeStep step;
      step.fail(decodeError(Compression::Gzip, DecodeFailure::Corrupt));
      return step;
    }
    // ISA-L takes its input through a pointer to non-const; it only reads it.
    state_->next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(input));
    state_->avail_in = static_cast<std::uint32_t>(inputSize);
    state_->next_out = reinterpret_cast<std::uint8_t*>(output);
    state_->avail_out = static_cast<std::uint32_t>(outputSize);
    const int result = isal_inflate(state_.get());
    DecodeStep step;
    step.consumed = inputSize - state_->avail_in;
    step.produced = outputSize - state_->avail_out;
    memberOffset_ += step.consumed;
    if (result < 0) {
      step.fail(decodeError(Compression::Gzip, DecodeFailure::Corrupt));
    } else if (state_->block_state == ISAL_BLOCK_FINISH) {
      step.state = DecodeStep::State::MemberEnd;
    }
    return step;
  }

 private:
  // True when `input`, the member's bytes from memberOffset_ on, holds the
  // header's flag byte and that sets a reserved bit.
  bool setsReservedFlags(const char* input, std::size_t inputSize) const {
    if (memberOffset_ > kFlagsOffset || inputSize <= kFlagsOffset - memberOffset_) return false;
    const auto flags = static_cast<unsigned char>(input[kFlagsOffset - memberOffset_]);
    return (flags & kReservedFlags) != 0;
  }

  std::unique_ptr<inflate_state> state_;  // some 85 KiB: on the heap
  std::size_t memberOffset_ = 0;          // bytes of the member consumed so far
};

}  // namespace

std::unique_ptr<Decoder> makeGzipDecoder() { return std::make_unique<GzipDecoder>(); }

}  // namespace brondel::io
