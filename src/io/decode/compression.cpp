#include "io/decode/compression.h"

#include <algorithm>
#include <array>

namespace brondel::io {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view kGzipMagic = "\x1F\x8B"sv;
constexpr std::string_view kZstdMagic = "\x28\xB5\x2F\xFD"sv;
constexpr std::string_view kXzMagic = "\xFD\x37\x7A\x58\x5A\x00"sv;
constexpr std::string_view kBzip2Magic = "\x42\x5A\x68"sv;

constexpr std::array<std::pair<std::string_view, Compression>, 4> kMagics = {{
    {kGzipMagic, Compression::Gzip},
    {kZstdMagic, Compression::Zstd},
    {kXzMagic, Compression::Xz},
    {kBzip2Magic, Compression::Bzip2},
}};

std::string_view magicOf(Compression compression) {
  for (const auto& [magic, format] : kMagics) {
    if (format == compression) return magic;
  }
  return {};
}

// How `next` relates to `magic`: the same, its beginning, or neither.
MemberStart compareWithMagic(std::string_view magic, std::string_view next, bool inputEnded) {
  const std::size_t n = std::min(magic.size(), next.size());
  if (next.substr(0, n) != magic.substr(0, n)) return MemberStart::Garbage;
  if (n == magic.size()) return MemberStart::Another;
  return inputEnded ? MemberStart::TooShort : MemberStart::NeedMore;
}

}  // namespace

Compression detectCompression(std::string_view head) {
  for (const auto& [magic, format] : kMagics) {
    if (head.starts_with(magic)) return format;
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
  const MemberStart own = compareWithMagic(magicOf(compression), next, inputEnded);
  if (compression != Compression::Zstd || own != MemberStart::Garbage) return own;
  // A skippable frame (metadata a writer may put between data frames): its
  // little-endian magic is 0x184D2A50 to 0x184D2A5F.
  if ((static_cast<unsigned char>(next[0]) & 0xF0) != 0x50) return MemberStart::Garbage;
  return compareWithMagic("\x2A\x4D\x18"sv, next.substr(1), inputEnded);
}

}  // namespace brondel::io
