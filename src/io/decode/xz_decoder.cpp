// xz through liblzma, which checks each block's check and the index. A
// stream whose check this liblzma cannot verify is refused: its data
// would be taken unverified.
#include <lzma.h>

#include <cerrno>
#include <cstdint>

#include "io/decode/decode_error.h"
#include "io/decode/decoder.h"
#include "io/error.h"

namespace brondel::io {
namespace {

// What a stream may make the decoder allocate: a dictionary of up to
// 128 MiB and the decoder's own few hundred KiB. A stream that needs more
// is refused before anything is allocated for it.
constexpr std::uint64_t kMemoryLimit = (std::uint64_t{1} << kLargestWindowLog) + (std::uint64_t{1} << 20);

class XzDecoder final : public Decoder {
 public:
  ~XzDecoder() override { lzma_end(&stream_); }

  std::error_code startMember() override {
    // Reinitialising an existing stream reuses what it allocated.
    const lzma_ret result = lzma_stream_decoder(&stream_, kMemoryLimit, LZMA_TELL_UNSUPPORTED_CHECK);
    return result == LZMA_OK ? std::error_code() : systemError(ENOMEM);
  }

  DecodeStep decode(const char* input, std::size_t inputSize, char* output, std::size_t outputSize) override {
    stream_.next_in = reinterpret_cast<const std::uint8_t*>(input);
    stream_.avail_in = inputSize;
    stream_.next_out = reinterpret_cast<std::uint8_t*>(output);
    stream_.avail_out = outputSize;
    const lzma_ret result = lzma_code(&stream_, LZMA_RUN);
    DecodeStep step;
    step.consumed = inputSize - stream_.avail_in;
    step.produced = outputSize - stream_.avail_out;
    switch (result) {
      case LZMA_OK:
      case LZMA_BUF_ERROR: break;  // no progress possible without more input
      case LZMA_STREAM_END: step.state = DecodeStep::State::MemberEnd; break;
      case LZMA_MEM_ERROR: step.fail(systemError(ENOMEM)); break;
      case LZMA_UNSUPPORTED_CHECK: step.fail(decodeError(Compression::Xz, DecodeFailure::UnsupportedCheck)); break;
      case LZMA_MEMLIMIT_ERROR: step.fail(decodeError(Compression::Xz, DecodeFailure::WindowTooLarge)); break;
      default: step.fail(decodeError(Compression::Xz, DecodeFailure::Corrupt)); break;
    }
    return step;
  }

 private:
  lzma_stream stream_ = LZMA_STREAM_INIT;
};

}  // namespace

std::unique_ptr<Decoder> makeXzDecoder() { return std::make_unique<XzDecoder>(); }

}  // namespace brondel::io
