// Every compressed format brondel reads, one row each: the magic bytes a
// member begins with, its name in messages, what may pad it, its decoder,
// and the finder of its pieces that decode apart. Adding a format is a row
// here and its own decoder (and finder) files.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "io/decode/compression.h"
#include "io/decode/decoder.h"
#include "io/decode/magic.h"
#include "io/decode/piece_finder.h"

namespace brondel::io {

// What may follow a member, besides another member or the end.
enum class Padding {
  None,
  ZeroWords,   // zero bytes, four at a time, after any member (xz)
  ZerosToEnd,  // zero bytes to the end, after the last member (gzip: tape and block padding)
};

struct CompressedFormat {
  Compression compression;
  std::string_view name;         // in messages: "truncated gzip data"
  std::string_view historyName;  // what its history is called there: "zstd window", "xz dictionary"
  std::array<Magic, 2> magics;   // a member begins with one of the first `magicCount`
  std::size_t magicCount;
  Padding padding;
  std::unique_ptr<Decoder> (*makeDecoder)(const DecoderThreads& threads);
  // Null for a format whose pieces are not told apart here: its members
  // decode in turn, one thread each (xz's blocks are liblzma's own to find).
  std::unique_ptr<PieceFinder> (*makePieceFinder)(const PieceLimits& limits);

  std::span<const Magic> memberMagics() const { return {magics.data(), magicCount}; }
  bool piecesDecodeApart() const { return makePieceFinder != nullptr; }
};

inline constexpr std::size_t kFormatCount = 4;

// Every row, in the order the magics are tried.
std::span<const CompressedFormat> formats();

// The row of `compression` (not None).
const CompressedFormat& formatOf(Compression compression);

}  // namespace brondel::io
