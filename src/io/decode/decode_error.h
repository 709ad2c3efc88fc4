// Read errors of compressed input: std::error_code values in one category
// per compressed format, so that a message names the format and what is
// wrong with its data.
#pragma once

#include <system_error>

#include "io/decode/compression.h"

namespace brondel::io {

enum class DecodeFailure {
  Truncated,         // the compressed data ends inside a member
  Corrupt,           // invalid data, or a checksum that does not match
  TrailingGarbage,   // bytes after the last member that begin no other
  WindowTooLarge,    // a zstd window or an xz dictionary over 128 MiB
  UnsupportedCheck,  // an xz integrity check that cannot be verified
  NeedsDictionary,   // a zstd frame made with a dictionary, which the input does not hold
  NoEndBlock,        // a BGZF file (gzip) that lacks its end-of-file block: cut between members
};

// The largest history a compressed stream may ask to be kept in memory.
inline constexpr unsigned kLargestWindowLog = 27;  // 128 MiB

// `failure` in data of `compression` (not None); its message() is the
// reason a message gives ("truncated gzip data").
std::error_code decodeError(Compression compression, DecodeFailure failure);

// True for Corrupt, of any format: data that is not valid, or a checksum
// that does not match, which makes what was decoded since the last check
// that passed suspect (a cut only ends the data, leaving it sound).
bool isCorruption(const std::error_code& error);

}  // namespace brondel::io
