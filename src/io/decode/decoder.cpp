#include "io/decode/decoder.h"

namespace brondel::io {

std::unique_ptr<Decoder> makeDecoder(Compression compression, const DecoderThreads& threads) {
  switch (compression) {
    case Compression::Gzip: return makeGzipDecoder();
    case Compression::Zstd: return makeZstdDecoder();
    case Compression::Xz: return makeXzDecoder(threads);
    case Compression::Bzip2: return makeBzip2Decoder();
    case Compression::None: break;
  }
  return nullptr;
}

}  // namespace brondel::io
