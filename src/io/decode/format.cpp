#include "io/decode/format.h"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>

namespace brondel::io {
namespace {

constexpr Magic magicOf(std::initializer_list<MagicByte> bytes) {
  Magic magic{};
  for (const MagicByte byte : bytes) magic.bytes[magic.size++] = byte;
  return magic;
}

constexpr Magic kGzip = magicOf({0x1F, 0x8B});
constexpr Magic kZstdFrame = magicOf({0x28, 0xB5, 0x2F, 0xFD});
// A skippable frame (metadata, as pzstd writes ahead of its data frames):
// its little-endian magic is 0x184D2A50 to 0x184D2A5F.
constexpr Magic kZstdSkippableFrame = magicOf({{0x50, 0x5F}, 0x2A, 0x4D, 0x18});
constexpr Magic kXz = magicOf({0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00});
// "BZh", the block size digit 1 to 9, then the magic of the first block or,
// for an empty stream, of its end.
constexpr Magic kBzip2 = magicOf({0x42, 0x5A, 0x68, {0x31, 0x39}, 0x31, 0x41, 0x59, 0x26, 0x53, 0x59});
constexpr Magic kBzip2Empty = magicOf({0x42, 0x5A, 0x68, {0x31, 0x39}, 0x17, 0x72, 0x45, 0x38, 0x50, 0x90});

const std::array<CompressedFormat, kFormatCount> kFormats = {{
    {Compression::Gzip,
     "gzip",
     "gzip window",
     {kGzip},
     1,
     Padding::ZerosToEnd,
     [](const DecoderThreads&) { return makeGzipDecoder(); },
     makeBgzfMemberFinder},
    {Compression::Zstd,
     "zstd",
     "zstd window",
     {kZstdFrame, kZstdSkippableFrame},
     2,
     Padding::None,
     [](const DecoderThreads&) { return makeZstdDecoder(); },
     makeZstdFrameFinder},
    {Compression::Xz, "xz", "xz dictionary", {kXz}, 1, Padding::ZeroWords, makeXzDecoder, nullptr},
    {Compression::Bzip2,
     "bzip2",
     "bzip2 window",
     {kBzip2, kBzip2Empty},
     2,
     Padding::None,
     [](const DecoderThreads&) { return makeBzip2Decoder(); },
     makeBzip2BlockFinder},
}};

}  // namespace

std::span<const CompressedFormat> formats() { return kFormats; }

const CompressedFormat& formatOf(Compression compression) {
  const auto* row = std::find_if(kFormats.begin(), kFormats.end(), [compression](const CompressedFormat& format) {
    return format.compression == compression;
  });
  if (row == kFormats.end()) std::abort();  // None has no row: asking for it is the caller's fault
  return *row;
}

std::unique_ptr<Decoder> makeDecoder(Compression compression, const DecoderThreads& threads) {
  return formatOf(compression).makeDecoder(threads);
}

std::unique_ptr<PieceFinder> makePieceFinder(Compression compression, const PieceLimits& limits) {
  const CompressedFormat& format = formatOf(compression);
  return format.piecesDecodeApart() ? format.makePieceFinder(limits) : nullptr;
}

}  // namespace brondel::io
