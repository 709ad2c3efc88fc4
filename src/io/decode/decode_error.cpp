#include "io/decode/decode_error.h"

#include <string>

namespace brondel::io {
namespace {

class DecodeCategory final : public std::error_category {
 public:
  explicit DecodeCategory(Compression compression) : compression_(compression) {}

  const char* name() const noexcept override { return compressionName(compression_).data(); }

  std::string message(int value) const override {
    const std::string name(compressionName(compression_));
    switch (static_cast<DecodeFailure>(value - 1)) {
      case DecodeFailure::Truncated: return "truncated " + name + " data";
      case DecodeFailure::Corrupt: return "corrupt " + name + " data";
      case DecodeFailure::TrailingGarbage: return "trailing garbage after " + name + " data";
      case DecodeFailure::WindowTooLarge:
        return compression_ == Compression::Xz ? "xz dictionary larger than 128 MiB"
                                               : name + " window larger than 128 MiB";
      case DecodeFailure::UnsupportedCheck: return "unsupported " + name + " integrity check";
      case DecodeFailure::NeedsDictionary: return name + " data needs a dictionary";
    }
    return "unreadable " + name + " data";
  }

 private:
  Compression compression_;
};

const std::error_category& categoryOf(Compression compression) {
  static const DecodeCategory gzip(Compression::Gzip);
  static const DecodeCategory zstd(Compression::Zstd);
  static const DecodeCategory xz(Compression::Xz);
  static const DecodeCategory bzip2(Compression::Bzip2);
  switch (compression) {
    case Compression::Zstd: return zstd;
    case Compression::Xz: return xz;
    case Compression::Bzip2: return bzip2;
    default: return gzip;
  }
}

}  // namespace

// An error_code of value 0 is no error: the values start at 1.
std::error_code decodeError(Compression compression, DecodeFailure failure) {
  return {static_cast<int>(failure) + 1, categoryOf(compression)};
}

}  // namespace brondel::io
