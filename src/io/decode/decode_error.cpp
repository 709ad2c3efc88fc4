#include "io/decode/decode_error.h"

#include <cstring>

namespace brondel::io {
namespace {

// Above every errno value Linux defines (they stay below 4096).
constexpr int kFirstDecodeError = 1 << 16;
constexpr int kFailureKinds = 5;

std::string failureText(DecodeFailure failure, Compression compression) {
  const std::string name(compressionName(compression));
  switch (failure) {
    case DecodeFailure::Truncated: return "truncated " + name + " data";
    case DecodeFailure::Corrupt: return "corrupt " + name + " data";
    case DecodeFailure::TrailingGarbage: return "trailing garbage after " + name + " data";
    case DecodeFailure::WindowTooLarge:
      return compression == Compression::Xz ? "xz dictionary larger than 128 MiB"
                                            : name + " window larger than 128 MiB";
    case DecodeFailure::UnsupportedCheck: return "unsupported " + name + " integrity check";
  }
  return "unreadable " + name + " data";
}

}  // namespace

int decodeError(Compression compression, DecodeFailure failure) {
  return kFirstDecodeError + static_cast<int>(compression) * kFailureKinds + static_cast<int>(failure);
}

std::string readErrorText(int error) {
  if (error < kFirstDecodeError) return std::strerror(error);
  const int index = error - kFirstDecodeError;
  const auto compression = static_cast<Compression>(index / kFailureKinds);
  const auto failure = static_cast<DecodeFailure>(index % kFailureKinds);
  if (compression == Compression::None || compression > Compression::Bzip2) return "unreadable compressed data";
  return failureText(failure, compression);
}

}  // namespace brondel::io
