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
#include <memory>
#include <new>
#include <string_view>

#include "io/decode/decode_error.h"
#include "io/decode/decoder.h"
#include "io/decode/gzip_header.h"
#include "io/error.h"

namespace brondel::io {
namespace {

constexpr std::size_t kLargestCall = std::numeric_limits<std::uint32_t>::max();

class GzipDecoder final : public Decoder {
 public:
  GzipDecoder() : state_(std::make_unique<inflate_state>()) {}

  std::error_code startMember() override {
    stagedBegin_ = stagedEnd_ = 0;
    header_ = GzipHeaderReader();
    headerRead_ = false;
    return {};
  }

  // ISA-L decodes through a small buffer of its own when the output has
  // less room than a window and a longest match, and a call that fails
  // loses what it decoded there: with less room than kLeastOutput, the
  // bytes are decoded into a buffer of that size here and given out from
  // it, so that what comes out before damage never depends on the room.
  DecodeStep decode(const char* input, std::size_t inputSize, char* output, std::size_t outputSize) override {
    if (!staged().empty()) return giveStaged(output, outputSize);
    return decodeMember(input, inputSize, output, outputSize, outputSize < kLeastOutput);
  }

 protected:
  // A member lying whole in memory decodes whole or not at all (and is
  // then decoded again as it comes): straight into its buffer.
  DecodeStep decodeInPlace(const char* input, std::size_t inputSize, char* output, std::size_t outputSize) override {
    return decodeMember(input, inputSize, output, outputSize, false);
  }

 private:
  static constexpr std::size_t kLeastOutput = std::size_t{1} << 17;

  // The header, once, then the deflate data: into the output itself, or
  // through the staging buffer.
  DecodeStep decodeMember(const char* input, std::size_t inputSize, char* output, std::size_t outputSize,
                          bool staging) {
    DecodeStep step;
    const auto* in = reinterpret_cast<const std::uint8_t*>(input);
    if (!headerRead_ && !readHeader(in, inputSize, step)) return step;
    if (staging) {
      inflateStaged(in, inputSize, output, outputSize, step);
    } else {
      inflate(in, inputSize, output, outputSize, step);
    }
    return step;
  }

  void inflate(const std::uint8_t* in, std::size_t inputSize, char* output, std::size_t outputSize, DecodeStep& step) {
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
  }

  void inflateStaged(const std::uint8_t* in, std::size_t inputSize, char* output, std::size_t outputSize,
                     DecodeStep& step) {
    if (!staging_) {
      try {
        staging_ = std::make_unique_for_overwrite<char[]>(kLeastOutput);
      } catch (const std::bad_alloc&) {
        step.fail(noMemoryError());
        return;
      }
    }
    stagedStep_ = {};
    inflate(in, inputSize, staging_.get(), kLeastOutput, stagedStep_);
    step.consumed += stagedStep_.consumed;
    stagedBegin_ = 0;
    stagedEnd_ = stagedStep_.produced;
    const DecodeStep given = giveStaged(output, outputSize);
    step.produced = given.produced;
    step.state = given.state;
    step.error = given.error;
  }

  std::string_view staged() const { return {staging_.get() + stagedBegin_, stagedEnd_ - stagedBegin_}; }

  // Staged bytes given out; the staging call's end or failure comes with
  // the last of them.
  DecodeStep giveStaged(char* output, std::size_t outputSize) {
    DecodeStep step;
    step.produced = std::min(outputSize, staged().size());
    std::memcpy(output, staged().data(), step.produced);
    stagedBegin_ += step.produced;
    if (staged().empty()) {
      step.state = stagedStep_.state;
      step.error = stagedStep_.error;
    }
    return step;
  }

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
  std::unique_ptr<char[]> staging_;       // kLeastOutput bytes, once a call has less room
  std::size_t stagedBegin_ = 0;           // staging_'s bytes not yet given out: [stagedBegin_, stagedEnd_)
  std::size_t stagedEnd_ = 0;
  DecodeStep stagedStep_;  // how the staging call ended
  GzipHeaderReader header_;
  bool headerRead_ = false;
};

}  // namespace

std::unique_ptr<Decoder> makeGzipDecoder() { return std::make_unique<GzipDecoder>(); }

}  // namespace brondel::io
