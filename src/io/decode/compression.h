// The compressed formats an input can arrive in. What tells them apart
// (their first bytes, never the file's name) is detection.h's, above the
// table of formats; this is only their names, which every part of the
// decoding stage speaks.
#pragma once

namespace brondel::io {

enum class Compression { None, Gzip, Zstd, Xz, Bzip2 };

}  // namespace brondel::io
