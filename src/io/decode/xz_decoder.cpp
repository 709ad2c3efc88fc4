// xz through liblzma, which checks each block's check and the index. A
// stream whose check this liblzma cannot verify is refused: its data
// would be taken unverified. Given threads, a stream of several blocks
// decodes on them (liblzma's threaded decoder, which hands over every byte
// before damage as the one-thread decoder does); a stream of one block
// decodes as on one thread.
#include <lzma.h>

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
constexpr std::uint64_t kLeastThreadedMemory = std::uint64_t{16} << 20;

class XzDecoder final : public Decoder {
 public:
  explicit XzDecoder(const DecoderThreads& threads) : threads_(threads) {}
  ~XzDecoder() override { lzma_end(&stream_); }

  std::error_code startMember() override {
    // Reinitialising an existing stream reuses what it allocated. Threads
    // that liblzma cannot start fail the stream, which cannot then be
    // decoded again on one: with too little memory for several (under a
    // limit on the address space), one thread decodes.
    const bool threaded = threads_.threads > 1 && threads_.memory >= kLeastThreadedMemory;
    const lzma_ret result = threaded ? startThreaded() : lzma_stream_decoder(&stream_, kMemoryLimit, kFlags);
    return result == LZMA_OK ? std::error_code() : noMemoryError();
  }

  DecodeStep decode(const char* input, std::size_t inputSize, char* output, std::size_t outputSize) override {
    stream_.next_in = reinterpret_cast<const std::uint8_t*>(input);
    stream_.avail_in = inputSize;
    stream_.next_out = reinterpret_cast<std::uint8_t*>(output);
    stream_.avail_out = outputSize;
    const lzma_ret result = lzma_code(&stream_, inputEnded_ ? LZMA_FINISH : LZMA_RUN);
    DecodeStep step;
    step.consumed = inputSize - stream_.avail_in;
    step.produced = outputSize - stream_.avail_out;
    switch (result) {
      case LZMA_OK:
      case LZMA_BUF_ERROR: break;  // no progress possible without more input
      case LZMA_STREAM_END: step.state = DecodeStep::State::MemberEnd; break;
      case LZMA_MEM_ERROR: step.fail(noMemoryError()); break;
      case LZMA_UNSUPPORTED_CHECK: step.fail(decodeError(Compression::Xz, DecodeFailure::UnsupportedCheck)); break;
      case LZMA_MEMLIMIT_ERROR: step.fail(decodeError(Compression::Xz, DecodeFailure::WindowTooLarge)); break;
      default: step.fail(decodeError(Compression::Xz, DecodeFailure::Corrupt)); break;
    }
    return step;
  }

  // Told to the threaded decoder, which otherwise answers "no progress"
  // while its threads still decode what it was given.
  void inputEnds() override { inputEnded_ = true; }

 private:
  static constexpr std::uint32_t kFlags = LZMA_TELL_UNSUPPORTED_CHECK;

  // Without LZMA_FAIL_FAST: the bytes before damage come out first, as
  // from one thread. The threads' memory only limits how many decode at
  // once; no stream is refused for it. kMemoryLimit still refuses a
  // dictionary that even one thread may not have.
  lzma_ret startThreaded() {
    lzma_mt options{};
    options.flags = kFlags;
    options.threads = threads_.threads;
    options.memlimit_threading = threads_.memory;
    options.memlimit_stop = kMemoryLimit;
    return lzma_stream_decoder_mt(&stream_, &options);
  }

  DecoderThreads threads_;
  lzma_stream stream_ = LZMA_STREAM_INIT;
  bool inputEnded_ = false;
};

}  // namespace

std::unique_ptr<Decoder> makeXzDecoder(const DecoderThreads& threads) { return std::make_unique<XzDecoder>(threads); }

}  // namespace brondel::io
