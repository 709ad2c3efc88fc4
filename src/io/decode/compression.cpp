#include "io/decode/compression.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "io/replay_source.h"

namespace brondel::io {
namespace {

// One byte of a magic: any value from `low` to `high`.
struct MagicByte {
  unsigned char low;
  unsigned char high;
  constexpr MagicByte() : low(0), high(0) {}
  constexpr MagicByte(unsigned char exact) : low(exact), high(exact) {}  // NOLINT: a byte stands for itself
  constexpr MagicByte(unsigned char from, unsigned char to) : low(from), high(to) {}
  constexpr bool matches(char c) const {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= low && byte <= high;
  }
};

struct Magic {
  Compression format;
  std::array<MagicByte, kLongestMagic> bytes;
  std::size_t size;
};

// The first bytes of a member of each format. A zstd frame may be a
// skippable one (metadata, as pzstd writes ahead of its data frames): its
// little-endian magic is 0x184D2A50 to 0x184D2A5F. A bzip2 stream is "BZh",
// the block size digit 1 to 9, then the magic of its first block or, for
// an empty stream, of its end.
constexpr std::array<Magic, 6> kMagics = {{
    {Compression::Gzip, {{0x1F, 0x8B}}, 2},
    {Compression::Zstd, {{0x28, 0xB5, 0x2F, 0xFD}}, 4},
    {Compression::Zstd, {{MagicByte{0x50, 0x5F}, 0x2A, 0x4D, 0x18}}, 4},
    {Compression::Xz, {{0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00}}, 6},
    {Compression::Bzip2, {{0x42, 0x5A, 0x68, MagicByte{0x31, 0x39}, 0x31, 0x41, 0x59, 0x26, 0x53, 0x59}}, 10},
    {Compression::Bzip2, {{0x42, 0x5A, 0x68, MagicByte{0x31, 0x39}, 0x17, 0x72, 0x45, 0x38, 0x50, 0x90}}, 10},
}};

enum class Match { Whole, Prefix, None };

// Whether `head` holds all of `magic` or, being shorter, its beginning.
Match compareWithMagic(const Magic& magic, std::string_view head) {
  const std::size_t n = std::min(magic.size, head.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (!magic.bytes[i].matches(head[i])) return Match::None;
  }
  return n == magic.size ? Match::Whole : Match::Prefix;
}

// Whether `head` is the beginning, or the whole, of some format's magic.
bool mayBeginMagic(std::string_view head) {
  return std::any_of(kMagics.begin(), kMagics.end(),
                     [head](const Magic& magic) { return compareWithMagic(magic, head) == Match::Prefix; });
}

}  // namespace

Compression detectCompression(std::string_view head) {
  for (const Magic& magic : kMagics) {
    if (compareWithMagic(magic, head) == Match::Whole) return magic.format;
  }
  return Compression::None;
}

std::string_view compressionName(Compression compression) {
  switch (compression) {
    case Compression::Gzip: return "gzip";
    case Compression::Zstd: return "zstd";
    case Compression::Xz: return "xz";
    case Compression::Bzip2: return "bzip2";
    case Compression::None: break;
  }
  return "plain";
}

MemberStart classifyMemberStart(Compression compression, std::string_view next, bool inputEnded) {
  if (next.empty()) return inputEnded ? MemberStart::NoMore : MemberStart::NeedMore;
  bool prefix = false;
  for (const Magic& magic : kMagics) {
    if (magic.format != compression) continue;
    const Match match = compareWithMagic(magic, next);
    if (match == Match::Whole) return MemberStart::Another;
    prefix = prefix || match == Match::Prefix;
  }
  if (!prefix) return MemberStart::Garbage;
  return inputEnded ? MemberStart::TooShort : MemberStart::NeedMore;
}

Compression peekCompression(ReplaySource& source) {
  char head[kLongestMagic];
  std::size_t size = 0;
  // Only as many bytes as can still begin a magic: a plain stack's first
  // byte is already enough, however slowly the rest arrives.
  while (size < sizeof head && (size == 0 || mayBeginMagic(std::string_view(head, size)))) {
    const ReadResult read = source.read(head + size, sizeof head - size);
    if (read.size == 0) break;  // the replay source keeps the end or the error for later reads
    size += read.size;
  }
  source.giveBack(head, head + size);
  return detectCompression(std::string_view(head, size));
}

}  // namespace brondel::io
