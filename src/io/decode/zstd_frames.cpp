// The frames of a zstd input, found by walking a frame's header and its
// blocks' three-byte headers: a frame ends after its last block (and its
// checksum, when it has one). A skippable frame states its size.
#include <algorithm>
#include <array>

#include "io/decode/piece_finder.h"

namespace brondel::io {
namespace {

constexpr std::uint32_t kFrameMagic = 0xFD2FB528;
constexpr std::uint32_t kSkippableMagic = 0x184D2A50;  // to 0x184D2A5F
constexpr std::uint32_t kLargestBlock = 128 * 1024;    // decoded, and compressed

std::uint64_t littleEndian(std::string_view bytes, std::size_t at, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = size; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

class ZstdFrameFinder final : public PieceFinder {
 public:
  explicit ZstdFrameFinder(const PieceLimits& limits) : limits_(limits) {}

  FoundPiece find(std::string_view bytes, bool inputEnded) override {
    const FoundPiece found = walk(bytes);
    if (found.kind != FoundPiece::Kind::NeedMore) {
      next_ = 0;  // the next call looks at another piece
      decoded_ = 0;
      lastSeen_ = false;
    }
    if (found.kind == FoundPiece::Kind::NeedMore && inputEnded) return {};
    return found;
  }

 private:
  FoundPiece walk(std::string_view bytes) {
    if (next_ == 0) {
      if (bytes.size() < 8) return needMore();
      const auto magic = static_cast<std::uint32_t>(littleEndian(bytes, 0, 4));
      if ((magic & 0xFFFFFFF0) == kSkippableMagic) return skippable(bytes);
      if (magic != kFrameMagic) return {};
      const FoundPiece header = readHeader(bytes);
      if (header.kind != FoundPiece::Kind::NeedMore || next_ == 0) return header;
    }
    while (!lastSeen_) {
      if (next_ + 3 > bytes.size()) return needMore();
      const std::uint64_t block = littleEndian(bytes, next_, 3);
      const bool last = (block & 1) != 0;
      const auto type = static_cast<unsigned>((block >> 1) & 3);
      const std::uint64_t size = block >> 3;
      if (type == 3 || size > kLargestBlock) return {};  // reserved or damaged: the decoder tells
      // Raw: `size` bytes as they are; RLE: one byte, `size` times;
      // compressed: `size` bytes, decoding to one block at most.
      next_ += 3 + (type == 1 ? 1 : size);
      decoded_ += type == 2 ? kLargestBlock : size;
      if (decoded_ > limits_.decoded || next_ > limits_.compressed) return {};
      if (last) {
        lastSeen_ = true;
        next_ += checksum_ ? 4 : 0;  // the frame's end
        if (next_ > limits_.compressed) return {};
      }
    }
    if (next_ > bytes.size()) return needMore();
    FoundPiece frame{FoundPiece::Kind::Whole, next_, decoded_};
    frame.checked = checksum_;  // a frame without a checksum vouches for nothing
    return frame;
  }

  // The frame header: sets next_ to the first block's header, or returns
  // why the frame is not one decoded apart.
  FoundPiece readHeader(std::string_view bytes) {
    const auto descriptor = static_cast<unsigned char>(bytes[4]);
    const unsigned sizeFlag = descriptor >> 6;
    const bool singleSegment = (descriptor & 0x20) != 0;
    const bool reserved = (descriptor & 0x08) != 0;
    checksum_ = (descriptor & 0x04) != 0;
    const unsigned dictionaryFlag = descriptor & 3;
    if (reserved) return {};
    constexpr std::array<std::size_t, 4> kDictionarySizes = {0, 1, 2, 4};
    constexpr std::array<std::size_t, 4> kContentSizes = {0, 2, 4, 8};
    const std::size_t windowSize = singleSegment ? 0 : 1;
    const std::size_t dictionarySize = kDictionarySizes[dictionaryFlag];
    const std::size_t contentSize = sizeFlag == 0 && singleSegment ? 1 : kContentSizes[sizeFlag];
    const std::size_t headerSize = 5 + windowSize + dictionarySize + contentSize;
    if (bytes.size() < headerSize) return needMore();
    std::size_t at = 5;
    std::uint64_t window = 0;
    if (!singleSegment) {
      const auto code = static_cast<unsigned char>(bytes[at++]);
      const std::uint64_t base = std::uint64_t{1} << (10 + (code >> 3));
      window = base + base / 8 * (code & 7);
    }
    // A frame made with a dictionary is the decoder's to refuse.
    if (littleEndian(bytes, at, dictionarySize) != 0) return {};
    at += dictionarySize;
    if (contentSize > 0) {
      std::uint64_t content = littleEndian(bytes, at, contentSize);
      if (contentSize == 2) content += 256;
      if (content > limits_.decoded) return {};
      if (singleSegment) window = content;
    }
    if (window > limits_.window) return {};
    next_ = headerSize;
    return {FoundPiece::Kind::NeedMore};
  }

  FoundPiece skippable(std::string_view bytes) const {
    const std::uint64_t size = 8 + littleEndian(bytes, 4, 4);
    if (size > limits_.compressed) return {};
    if (size > bytes.size()) return needMore();
    return {FoundPiece::Kind::Whole, static_cast<std::size_t>(size), 0};
  }

  static FoundPiece needMore() { return {FoundPiece::Kind::NeedMore}; }

  PieceLimits limits_;
  std::size_t next_ = 0;  // the next block header's offset; 0 before the frame header is read
  std::uint64_t decoded_ = 0;
  bool checksum_ = false;
  bool lastSeen_ = false;  // next_ is the frame's end
};

}  // namespace

std::unique_ptr<PieceFinder> makeZstdFrameFinder(const PieceLimits& limits) {
  return std::make_unique<ZstdFrameFinder>(limits);
}

}  // namespace brondel::io
