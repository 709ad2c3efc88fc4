// The members of a BGZF file (as bgzip writes it): a gzip member whose
// header's extra field holds a "BC" subfield stating the member's whole
// size less one; its trailer states its decoded size. Any other gzip member
// is not told apart.
#include <algorithm>

#include "io/decode/bgzf.h"
#include "io/decode/piece_finder.h"

namespace brondel::io {
namespace {

constexpr std::size_t kFixedHeader = 12;  // ten bytes, then the extra field's length
constexpr std::size_t kTrailer = 8;       // CRC-32 and decoded size

unsigned littleEndian16(std::string_view bytes, std::size_t at) {
  return static_cast<unsigned char>(bytes[at]) |
         (static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8);
}

}  // namespace

BgzfHeader readBgzfHeader(std::string_view bytes) {
  // Magic, deflate, and of the flags only the extra field's.
  constexpr std::string_view kStart("\x1F\x8B\x08\x04", 4);
  if (bytes.substr(0, kStart.size()) != kStart.substr(0, std::min(bytes.size(), kStart.size()))) return {};
  if (bytes.size() < kFixedHeader) return {BgzfHeader::Kind::NeedMore};
  const std::size_t extraLength = littleEndian16(bytes, 10);
  if (bytes.size() < kFixedHeader + extraLength) return {BgzfHeader::Kind::NeedMore};
  std::size_t size = 0;
  for (std::size_t at = kFixedHeader; at < kFixedHeader + extraLength;) {
    if (at + 4 > kFixedHeader + extraLength) return {};
    const std::size_t fieldLength = littleEndian16(bytes, at + 2);
    const std::size_t fieldEnd = at + 4 + fieldLength;
    if (fieldEnd > kFixedHeader + extraLength) return {};
    if (bytes[at] == 'B' && bytes[at + 1] == 'C' && fieldLength == 2) size = littleEndian16(bytes, at + 4) + 1;
    at = fieldEnd;
  }
  if (size < kFixedHeader + extraLength + kTrailer) return {};
  return {BgzfHeader::Kind::Bgzf, size};
}

namespace {

class BgzfMemberFinder final : public PieceFinder {
 public:
  explicit BgzfMemberFinder(const PieceLimits& limits) : limits_(limits) {}

  FoundPiece find(std::string_view bytes, bool inputEnded) override {
    FoundPiece found = member(bytes);
    if (found.kind == FoundPiece::Kind::NeedMore && inputEnded) return {};
    return found;
  }

 private:
  FoundPiece member(std::string_view bytes) const {
    const BgzfHeader header = readBgzfHeader(bytes);
    if (header.kind == BgzfHeader::Kind::NeedMore) return {FoundPiece::Kind::NeedMore};
    const std::size_t size = header.size;
    if (header.kind == BgzfHeader::Kind::Other || size > limits_.compressed) return {};
    if (bytes.size() < size) return {FoundPiece::Kind::NeedMore};
    const std::uint64_t decoded =
        littleEndian16(bytes, size - 4) | (std::uint64_t{littleEndian16(bytes, size - 2)} << 16);
    if (decoded > limits_.decoded) return {};
    return {FoundPiece::Kind::Whole, size, decoded};
  }

  PieceLimits limits_;
};

}  // namespace

std::unique_ptr<PieceFinder> makeBgzfMemberFinder(const PieceLimits& limits) {
  return std::make_unique<BgzfMemberFinder>(limits);
}

}  // namespace brondel::io
