#include "pipeline/decoded_input.h"

#include <vector>

namespace brondel::pipeline {

DecodedInput::DecodedInput(io::ByteSource& raw, bool ownThread) : raw_(raw) {
  compression_ = io::peekCompression(raw_);
  if (compression_ == io::Compression::None) return;
  decoder_ = std::make_unique<io::DecodingSource>(raw_, compression_);
  prefetch_ = std::make_unique<PrefetchSource>(*decoder_, ownThread);
  source_ = prefetch_.get();
}

int DecodedInput::readRest() {
  if (compression_ == io::Compression::None) return 0;
  std::vector<char> buffer(kDefaultPrefetchBlockSize);
  std::int64_t n = 0;
  while ((n = source_->read(buffer.data(), buffer.size())) > 0) {
  }
  return static_cast<int>(-n);
}

ConversionResult confirmStop(DecodedInput& input, const ConversionResult& result) {
  if (result.status == ConversionStatus::ReadError || result.status == ConversionStatus::WriteError) return result;
  const int error = input.readRest();
  return error == 0 ? result : ConversionResult{ConversionStatus::ReadError, error, {}};
}

}  // namespace brondel::pipeline
