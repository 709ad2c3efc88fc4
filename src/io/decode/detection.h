// Which compressed format an input arrives in, told by its first bytes
// (never the file's name) from the table of formats; and whether the bytes
// after a member begin another.
#pragma once

#include <cstddef>
#include <string_view>

#include "io/decode/compression.h"
#include "io/decode/magic.h"

namespace brondel::io {

class ReplaySource;

// The format whose magic bytes start `head`; None when no format's do (a
// plain stack, or too few bytes to tell).
Compression detectCompression(std::string_view head);

// Reads the first bytes of `source` (up to kLongestMagic, fewer only at its
// end or a read error), hands them back and tells the format they begin.
Compression peekCompression(ReplaySource& source);

// "gzip", "zstd", "xz", "bzip2" (and "plain" for None).
std::string_view compressionName(Compression compression);

// Whether the bytes after one member (a gzip member, a zstd frame, an xz or
// bzip2 stream) begin another one of the same format.
enum class MemberStart {
  Another,   // they do
  NoMore,    // there are none: the input ends cleanly
  Garbage,   // they cannot begin a member
  TooShort,  // they begin a member's magic but the input ends inside it
  NeedMore,  // they begin a member's magic; more bytes will tell
};
MemberStart classifyMemberStart(Compression compression, std::string_view next, bool inputEnded);

}  // namespace brondel::io
