/*
 * Maps each compression format to the finder of its separately decodable pieces. xz and
 * uncompressed input get none, so they are decoded member after member.
 */
#include "io/decode/piece_finder.h"

namespace brondel::io {

std::unique_ptr<PieceFinder> makePieceFinder(Compression compression, const PieceLimits& limits) {
  switch (compression) {
    case Compression::Zstd: return makeZstdFrameFinder(limits);
    case Compression::Gzip: return makeBgzfMemberFinder(limits);
    case Compression::Bzip2: return makeBzip2BlockFinder(limits);
    case Compression::Xz:  // its blocks are liblzma's own to find
    case Compression::None: break;
  }
  return nullptr;
}

// This must answer true for exactly the formats that makePieceFinder builds a finder for, so the
// two switches must list the same cases.
bool hasPieceFinder(Compression compression) {
  switch (compression) {
    case Compression::Zstd:
    case Compression::Gzip:
    case Compression::Bzip2: return true;
    case Compression::Xz:
    case Compression::None: break;
  }
  return false;
}

}  // namespace brondel::io
