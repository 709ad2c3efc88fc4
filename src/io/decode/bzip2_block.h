// A bzip2 block, read in two steps: BlockReader takes its coded bits (the
// byte map, the Huffman codes and the symbols that undo the move-to-front
// and zero-run coding) into a BlockText, the block's Burrows-Wheeler
// text; BlockWriter undoes the transform and the runs of four and gives
// out the block's bytes with their CRC.
//
// Both stop wherever input or output room runs out and go on from there
// when called again, and both find damage exactly where the reference
// decoder does: what it rejects, at the same bit, and what it accepts
// (codes that are not complete, a transform of several cycles), giving
// the same bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "io/decode/bzip2_bit_reader.h"
#include "io/decode/bzip2_huffman.h"

namespace brondel::io::bzip2 {

inline constexpr unsigned kGroupSymbols = 50;
inline constexpr unsigned kMostGroups = 6;
// The most selectors a block keeps: one a group of 50 symbols, 18,000
// groups for the 900,000 symbols of a block at level 9, and two to spare,
// as the reference decoder keeps them. The count is a 15-bit field (up to
// 32,767): the selectors past 18,002 are read and dropped, as there.
inline constexpr unsigned kMostSelectors = 18002;
inline constexpr std::uint32_t kLevelBytes = 100'000;

enum class Progress {
  Done,
  NeedsInput,  // the bits are at the last whole step; more of them must follow
  NeedsRoom,
  Damaged,
};

// The block's text, and room for undoing its transform: its bytes first
// (`bytes`, which the walk then fills with the block's bytes in order), and
// for each row the row that follows it (`links`, three bytes a row, most
// significant last).
struct BlockText {
  std::unique_ptr<unsigned char[]> bytes;  // BlockWriter::walkSize(capacity)
  std::unique_ptr<unsigned char[]> links;  // kLinkBytes * capacity + 1, read a word at a time
  std::uint32_t capacity = 0;              // rows there is room for: the largest level met so far
  std::uint32_t limit = 0;                 // rows the stream's own level allows (at most capacity)
  std::uint32_t size = 0;
  std::uint32_t origin = 0;  // the row of the original text
  std::array<std::uint32_t, 256> counts{};
};

inline constexpr std::size_t kLinkBytes = 3;

class BlockReader {
 public:
  // A block of `level` whose header, up to its origin, was read.
  void begin(std::uint32_t origin, bool randomised);
  bool randomised() const { return randomised_; }

  // Reads on into `text` (whose capacity the level gives).
  Progress read(BitReader& bits, BlockText& text);

 private:
  enum class Step { Map, GroupCount, SelectorCount, Selectors, Lengths, Symbols };

  Progress readMap(BitReader& bits);
  Progress readGroupCount(BitReader& bits);
  Progress readSelectorCount(BitReader& bits);
  Progress readSelectors(BitReader& bits);
  Progress readLengths(BitReader& bits);
  Progress readSymbols(BitReader& bits, BlockText& text);
  void startSymbols(BlockText& text);

  enum class Symbol { More, End, Damaged };
  Symbol take(unsigned symbol, BlockText& text);
  void endRun(BlockText& text);

  Step step_ = Step::Map;
  std::uint32_t origin_ = 0;
  bool randomised_ = false;

  std::array<std::uint8_t, 256> bytes_{};  // the bytes in use, in order
  unsigned byteCount_ = 0;
  unsigned alphabet_ = 0;  // byteCount_ + 2: the two run symbols, the moved bytes, the end
  unsigned groups_ = 0;
  unsigned selectorCount_ = 0;
  unsigned selectorsRead_ = 0;
  std::array<std::uint8_t, kMostSelectors> selectors_{};

  unsigned lengthGroup_ = 0;   // the code whose lengths are being read
  unsigned lengthSymbol_ = 0;  // its symbol, or its first length to read when lengthStarted_ is false
  bool lengthStarted_ = false;
  unsigned length_ = 0;
  std::array<std::array<std::uint8_t, kLargestAlphabet>, kMostGroups> lengths_{};
  std::array<HuffmanCode, kMostGroups> codes_{};

  // The symbols: the group of 50 they are in, the move-to-front list, a
  // run of the front byte being added up.
  std::uint32_t limit_ = 0;
  int group_ = -1;
  unsigned groupLeft_ = 0;
  std::array<std::uint8_t, 256> front_{};
  bool inRun_ = false;
  std::uint32_t run_ = 0;
  std::uint32_t runWeight_ = 1;
};

inline constexpr std::uint32_t kWalkChunk = 4096;

class BlockWriter {
 public:
  // `chunk`: the bytes of the walk buffer a chain of the walk takes at a
  // time (smaller ones, for the tests, make chains walk small blocks too).
  explicit BlockWriter(std::uint32_t chunk = kWalkChunk) : chunk_(chunk) {}

  // The walk buffer begin() needs for a text of `capacity` entries.
  std::size_t walkSize(std::uint32_t capacity) const;

  // Undoes the transform of `text`, which must stay until the block is
  // written; flips back what randomising flipped, when the block is.
  void begin(BlockText& text, bool randomised);

  // Writes on into [output + produced, output + room).
  Progress write(char* output, std::size_t room, std::size_t& produced);
  std::uint32_t crc() const { return ~crc_; }

 private:
  // Bytes of the walk in order, one stretch after another.
  struct Span {
    unsigned char* bytes;
    std::uint32_t size;
  };

  struct Chains;
  void linkRows(BlockText& text);
  bool walkInChains(BlockText& text);
  void startChains(BlockText& text, Chains& chains);
  void walkChains(BlockText& text, Chains& chains);
  bool stitchSpans(unsigned char* walk, const Chains& chains);
  void walkOneByOne(BlockText& text);
  void unrandomise();
  // The byte that begins row `row` of the sorted rotations.
  unsigned char firstByte(std::uint32_t row) const {
    unsigned byte = pageByte_[row >> kPageBits];
    while (before_[byte + 1] <= row) ++byte;
    return static_cast<unsigned char>(byte);
  }
  unsigned char fetch() {
    if (cursor_ == spanEnd_) nextSpan();
    ++used_;
    return *cursor_++;
  }
  void nextSpan() {
    const Span& span = spans_[nextSpan_++];
    cursor_ = span.bytes;
    spanEnd_ = span.bytes + span.size;
  }

  static constexpr unsigned kPageBits = 10;

  std::uint32_t chunk_;
  // The rows before the first that begins with each byte, and for each
  // page of 1024 rows the byte its first row begins with.
  std::array<std::uint32_t, 257> before_{};
  std::vector<std::uint8_t> pageByte_;
  std::vector<Span> spans_;
  std::size_t nextSpan_ = 0;
  const unsigned char* cursor_ = nullptr;
  const unsigned char* spanEnd_ = nullptr;
  std::array<unsigned char, 2> wrap_{};  // the walk's first two bytes, fetched again after its last
  std::uint32_t size_ = 0;
  std::uint32_t used_ = 0;  // bytes of the walk fetched
  unsigned char current_ = 0;
  unsigned char runByte_ = 0;
  std::uint32_t runLeft_ = 0;  // copies of runByte_ still to write
  std::uint32_t crc_ = 0xFFFFFFFFU;
  bool randomised_ = false;
};

}  // namespace brondel::io::bzip2
