// zstd through libzstd, which checks each frame's content checksum when
// the frame carries one.
#include <zstd.h>
#include <zstd_errors.h>

#include <cerrno>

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
      if (!context_) return systemError(ENOMEM);
      // A frame that asks for a larger window is refused, not allocated.
      ZSTD_DCtx_setParameter(context_.get(), ZSTD_d_windowLogMax, static_cast<int>(kLargestWindowLog));
    }
    ZSTD_DCtx_reset(context_.get(), ZSTD_reset_session_only);
    return {};
  }

  // Straight into the output: no window of its own to copy through.
  std::optional<std::size_t> decodeWhole(std::string_view member, char* output, std::size_t capacity) override {
    if (startMember()) return std::nullopt;
    const std::size_t size = ZSTD_decompressDCtx(context_.get(), output, capacity, member.data(), member.size());
    if (ZSTD_isError(size) != 0 || size >= capacity) return std::nullopt;
    return size;
  }

  DecodeStep decode(const char* input, std::size_t inputSize, char* output, std::size_t outputSize) override {
    ZSTD_inBuffer in{input, inputSize, 0};
    ZSTD_outBuffer out{output, outputSize, 0};
    const std::size_t result = ZSTD_decompressStream(context_.get(), &out, &in);
    DecodeStep step;
    step.consumed = in.pos;
    step.produced = out.pos;
    if (ZSTD_isError(result) != 0) {
      step.fail(errorFor(ZSTD_getErrorCode(result)));
    } else if (result == 0) {
      step.state = DecodeStep::State::MemberEnd;  // the frame was decoded and flushed whole
    }
    return step;
  }

 private:
  static std::error_code errorFor(ZSTD_ErrorCode code) {
    switch (code) {
      case ZSTD_error_frameParameter_windowTooLarge:
        return decodeError(Compression::Zstd, DecodeFailure::WindowTooLarge);
      case ZSTD_error_memory_allocation: return systemError(ENOMEM);
      case ZSTD_error_dictionary_wrong: return decodeError(Compression::Zstd, DecodeFailure::NeedsDictionary);
      default: return decodeError(Compression::Zstd, DecodeFailure::Corrupt);
    }
  }

  std::unique_ptr<ZSTD_DCtx, ContextDeleter> context_;
};

}  // namespace

std::unique_ptr<Decoder> makeZstdDecoder() { return std::make_unique<ZstdDecoder>(); }

}  // namespace brondel::io
