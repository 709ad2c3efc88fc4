// Read errors of compressed input. A byte source reports them as it
// reports a failed read(2), minus an error number, with numbers above any
// errno value so that the two never meet.
#pragma once

#include <string>

#include "io/decode/compression.h"

namespace brondel::io {

enum class DecodeFailure {
  Truncated,         // the compressed data ends inside a member
  Corrupt,           // invalid data, or a checksum that does not match
  TrailingGarbage,   // bytes after the last member that begin no other
  WindowTooLarge,    // a zstd window or an xz dictionary over 128 MiB
  UnsupportedCheck,  // an xz integrity check that cannot be verified
};

// The largest history a compressed stream may ask to be kept in memory.
inline constexpr unsigned kLargestWindowLog = 27;  // 128 MiB

// The error number for `failure` in data of `compression` (not None).
int decodeError(Compression compression, DecodeFailure failure);

// The reason a read failed, for a message: "truncated gzip data" for a
// decode error, strerror's text for an errno value.
std::string readErrorText(int error);

}  // namespace brondel::io
