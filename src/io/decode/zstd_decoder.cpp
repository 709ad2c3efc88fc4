// zstd through libzstd, which checks each frame's content checksum when
// the frame carries one; a frame that carries none vouches for nothing.
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <array>

#include "io/decode/decode_error.h"
#include "io/decode/decoder.h"
#include "io/error.h"

namespace brondel::io {
namespace {

struct ContextDeleter {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

class ZstdDecoder final : public Decoder {
 public:
  std::error_code startMember() override {
    if (!context_) {
      context_.reset(ZSTD_createDCtx());
      if (!context_) return noMemoryError();
      // A frame that asks for a larger window is refused, not allocated.
      ZSTD_DCtx_setParameter(context_.get(), ZSTD_d_windowLogMax, static_cast<int>(kLargestWindowLog));
    }
    ZSTD_DCtx_reset(context_.get(), ZSTD_reset_session_only);
    nextInput_ = kFrameHeaderPrefix;
    headerTaken_ = 0;
    flushing_ = false;
    return {};
  }

  // Straight into the output: no window of its own to copy through.
  WholeMember decodeWhole(std::string_view member, char* output, std::size_t capacity) override {
    if (const std::error_code failure = startMember()) return WholeMember::failed(failure);
    const std::size_t size = ZSTD_decompressDCtx(context_.get(), output, capacity, member.data(), member.size());
    if (ZSTD_isError(size) != 0) return WholeMember::failed(errorFor(ZSTD_getErrorCode(size)));
    if (size >= capacity) return {};
    return WholeMember::decoded(size);
  }

  // A call of libzstd that fails reports none of the bytes it decoded
  // before the damage, so that what is given before damage would depend on
  // how the input arrived. Each call of libzstd is therefore given at most
  // the input it asks for next (a frame header, one block, the checksum),
  // and only once the bytes of the last block are all given out: a call
  // that fails holds nothing decoded before it. One decode() makes such
  // calls while their input is there and the output has room, so that a
  // frame's checksum is checked with its last block's bytes.
  DecodeStep decode(const char* input, std::size_t inputSize, char* output, std::size_t outputSize) override {
    DecodeStep step;
    if (flushing_) {
      step = call({input, 0, 0}, {output, outputSize, 0});
      if (step.produced > 0 || step.state != DecodeStep::State::Running) return step;
    }
    for (;;) {
      const std::size_t room = outputSize - step.produced;
      const DecodeStep next = call({input + step.consumed, std::min(inputSize - step.consumed, nextInput_), 0},
                                   {output + step.produced, room, 0});
      step.consumed += next.consumed;
      step.produced += next.produced;
      step.state = next.state;
      step.error = next.error;
      step.memberUnchecked = next.memberUnchecked;
      const bool stuck = next.consumed == 0 && next.produced == 0;
      if (step.state != DecodeStep::State::Running || flushing_ || stuck || step.produced == outputSize ||
          step.consumed == inputSize) {
        return step;
      }
    }
  }

 private:
  // The magic and the frame header's first byte, which tells the rest's size.
  static constexpr std::size_t kFrameHeaderPrefix = 5;

  // One call of libzstd on `in` and `out`, which start at position 0.
  DecodeStep call(ZSTD_inBuffer in, ZSTD_outBuffer out) {
    const std::size_t result = ZSTD_decompressStream(context_.get(), &out, &in);
    keepHeader(static_cast<const unsigned char*>(in.src), in.pos);
    DecodeStep step;
    step.consumed = in.pos;
    step.produced = out.pos;
    // A full output may leave decoded bytes to give out.
    flushing_ = out.pos == out.size;
    if (ZSTD_isError(result) != 0) {
      step.fail(errorFor(ZSTD_getErrorCode(result)));
    } else if (result == 0) {
      step.state = DecodeStep::State::MemberEnd;  // the frame was decoded and flushed whole
      step.memberUnchecked = !carriesChecksum();
    } else {
      nextInput_ = result;  // what it asks for next, never past the frame's end
    }
    return step;
  }

  // The frame's first bytes, as libzstd takes them: its magic and the
  // descriptor, which tells whether a checksum ends it.
  void keepHeader(const unsigned char* taken, std::size_t size) {
    for (std::size_t i = 0; i < size && headerTaken_ < header_.size(); ++i) header_[headerTaken_++] = taken[i];
  }
  bool carriesChecksum() const {
    constexpr std::array<unsigned char, 4> kMagic = {0x28, 0xB5, 0x2F, 0xFD};
    return headerTaken_ == header_.size() && std::equal(kMagic.begin(), kMagic.end(), header_.begin()) &&
           (header_[4] & 0x04) != 0;
  }

  static std::error_code errorFor(ZSTD_ErrorCode code) {
    switch (code) {
      case ZSTD_error_frameParameter_windowTooLarge:
        return decodeError(Compression::Zstd, DecodeFailure::WindowTooLarge);
      case ZSTD_error_memory_allocation: return noMemoryError();
      case ZSTD_error_dictionary_wrong: return decodeError(Compression::Zstd, DecodeFailure::NeedsDictionary);
      default: return decodeError(Compression::Zstd, DecodeFailure::Corrupt);
    }
  }

  std::unique_ptr<ZSTD_DCtx, ContextDeleter> context_;
  std::size_t nextInput_ = kFrameHeaderPrefix;  // input for the next call, at most
  bool flushing_ = false;                       // the last call filled the output
  std::array<unsigned char, kFrameHeaderPrefix> header_{};
  std::size_t headerTaken_ = 0;
};

}  // namespace

std::unique_ptr<Decoder> makeZstdDecoder() { return std::make_unique<ZstdDecoder>(); }

}  // namespace brondel::io
