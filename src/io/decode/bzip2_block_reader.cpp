// The coded part of a bzip2 block, after its origin: the map of the bytes
// in use, the number of Huffman codes and of selectors (which code each
// group of 50 symbols takes, move-to-front coded in unary), each code's
// lengths (a start, then +1 or -1 steps), then the symbols. Each of these
// is read whole or not at all, so that a call short of bits goes on from
// the last one read.
#include <algorithm>
#include <bit>
#include <cstring>

#include "io/decode/bzip2_block.h"

namespace brondel::io::bzip2 {
namespace {

// The run symbols: RUNA (0) and RUNB (1).
constexpr unsigned kRunB = 1;
// A run's weight doubles with each run symbol: this many makes it longer
// than any block, and rejects it before the sum can overflow.
constexpr std::uint32_t kHeaviestRunWeight = std::uint32_t{2} << 20;

// Moves the byte at `place` (at least 1) of `list` to its front, the bytes
// before it one place on; most places are small, and moved in a word or
// two.
inline std::uint8_t moveToFront(std::uint8_t* list, unsigned place) {
  std::uint64_t low = 0;
  std::memcpy(&low, list, 8);
  if constexpr (std::endian::native == std::endian::little) {
    if (place < 8) {
      const std::uint64_t kept = place == 7 ? 0 : ~std::uint64_t{0} << (8 * place + 8);
      const auto byte = static_cast<std::uint8_t>(low >> (8 * place));
      low = (low & kept) | ((low << 8) & ~kept) | byte;
      std::memcpy(list, &low, 8);
      return byte;
    }
    if (place < 16) {
      std::uint64_t high = 0;
      std::memcpy(&high, list + 8, 8);
      const unsigned inHigh = place - 8;
      const std::uint64_t kept = inHigh == 7 ? 0 : ~std::uint64_t{0} << (8 * inHigh + 8);
      const auto byte = static_cast<std::uint8_t>(high >> (8 * inHigh));
      high = (high & kept) | (((high << 8) | (low >> 56)) & ~kept);
      low = (low << 8) | byte;
      std::memcpy(list, &low, 8);
      std::memcpy(list + 8, &high, 8);
      return byte;
    }
  }
  const std::uint8_t byte = list[place];
  std::memmove(list + 1, list, place);
  list[0] = byte;
  return byte;
}

}  // namespace

void BlockReader::begin(std::uint32_t origin, bool randomised) {
  origin_ = origin;
  randomised_ = randomised;
  step_ = Step::Map;
}

Progress BlockReader::read(BitReader& bits, BlockText& text) {
  while (true) {
    Progress progress = Progress::Done;
    switch (step_) {
      case Step::Map: progress = readMap(bits); break;
      case Step::GroupCount: progress = readGroupCount(bits); break;
      case Step::SelectorCount: progress = readSelectorCount(bits); break;
      case Step::Selectors: progress = readSelectors(bits); break;
      case Step::Lengths:
        progress = readLengths(bits);
        if (progress == Progress::Done) startSymbols(text);
        break;
      case Step::Symbols: return readSymbols(bits, text);
    }
    if (progress != Progress::Done) return progress;
  }
}

// 16 bits, one a range of 16 bytes; then for each range in use, 16 bits,
// one a byte.
Progress BlockReader::readMap(BitReader& bits) {
  if (bits.available() < 16) return Progress::NeedsInput;
  const std::uint32_t ranges = bits.peek32() >> 16;
  const unsigned need = 16 + 16 * static_cast<unsigned>(std::popcount(ranges));
  if (bits.available() < need) return Progress::NeedsInput;
  bits.skip(16);
  byteCount_ = 0;
  for (unsigned range = 0; range < 16; ++range) {
    if ((ranges & (0x8000U >> range)) == 0) continue;
    const std::uint32_t used = bits.take(16);
    for (unsigned byte = 0; byte < 16; ++byte) {
      if ((used & (0x8000U >> byte)) != 0) bytes_[byteCount_++] = static_cast<std::uint8_t>(range * 16 + byte);
    }
  }
  if (byteCount_ == 0) return Progress::Damaged;
  alphabet_ = byteCount_ + 2;
  step_ = Step::GroupCount;
  return Progress::Done;
}

Progress BlockReader::readGroupCount(BitReader& bits) {
  if (bits.available() < 3) return Progress::NeedsInput;
  groups_ = bits.take(3);
  if (groups_ < 2 || groups_ > kMostGroups) return Progress::Damaged;
  step_ = Step::SelectorCount;
  return Progress::Done;
}

Progress BlockReader::readSelectorCount(BitReader& bits) {
  if (bits.available() < 15) return Progress::NeedsInput;
  selectorCount_ = bits.take(15);
  if (selectorCount_ == 0) return Progress::Damaged;
  selectorsRead_ = 0;
  step_ = Step::Selectors;
  return Progress::Done;
}

// Each selector in unary: as many 1 bits as its place in the
// move-to-front list of codes, then a 0. Selectors past the most a block
// can use are read and dropped.
Progress BlockReader::readSelectors(BitReader& bits) {
  while (selectorsRead_ < selectorCount_) {
    const std::uint64_t available = bits.available();
    const std::uint32_t ahead = bits.peek32();
    unsigned place = 0;
    while (true) {
      if (place >= available) return Progress::NeedsInput;
      if ((ahead & (0x80000000U >> place)) == 0) break;
      if (++place >= groups_) return Progress::Damaged;
    }
    bits.skip(place + 1);
    if (selectorsRead_ < kMostSelectors) selectors_[selectorsRead_] = static_cast<std::uint8_t>(place);
    ++selectorsRead_;
  }
  selectorCount_ = std::min(selectorCount_, kMostSelectors);
  std::array<std::uint8_t, kMostGroups> order{0, 1, 2, 3, 4, 5};
  for (unsigned i = 0; i < selectorCount_; ++i) {
    const unsigned place = selectors_[i];
    const std::uint8_t code = order[place];
    std::memmove(&order[1], &order[0], place);
    order[0] = code;
    selectors_[i] = code;
  }
  lengthGroup_ = 0;
  lengthSymbol_ = 0;
  lengthStarted_ = false;
  step_ = Step::Lengths;
  return Progress::Done;
}

// Each code: a 5-bit length for its first symbol; then for each symbol,
// steps of "1 then 0" (one longer) or "1 then 1" (one shorter) until a 0
// bit ends its length. A length outside 1 to 20 is damage as soon as it
// is reached.
Progress BlockReader::readLengths(BitReader& bits) {
  while (lengthGroup_ < groups_) {
    if (!lengthStarted_) {
      if (bits.available() < 5) return Progress::NeedsInput;
      length_ = bits.take(5);
      lengthStarted_ = true;
      lengthSymbol_ = 0;
    }
    std::uint8_t* lengths = lengths_[lengthGroup_].data();
    while (lengthSymbol_ < alphabet_) {
      if (length_ < 1 || length_ > kLongestCode) return Progress::Damaged;
      const std::uint64_t available = bits.available();
      if (available < 1) return Progress::NeedsInput;
      const std::uint32_t ahead = bits.peek32();
      if ((ahead & 0x80000000U) == 0) {
        bits.skip(1);
        lengths[lengthSymbol_++] = static_cast<std::uint8_t>(length_);
        continue;
      }
      if (available < 2) return Progress::NeedsInput;
      bits.skip(2);
      length_ = (ahead & 0x40000000U) == 0 ? length_ + 1 : length_ - 1;
    }
    codes_[lengthGroup_].build(lengths, alphabet_);
    ++lengthGroup_;
    lengthStarted_ = false;
  }
  step_ = Step::Symbols;
  return Progress::Done;
}

void BlockReader::startSymbols(BlockText& text) {
  text.size = 0;
  text.origin = origin_;
  text.counts.fill(0);
  limit_ = text.limit;
  group_ = -1;
  groupLeft_ = 0;
  std::copy(bytes_.begin(), bytes_.end(), front_.begin());
  inRun_ = false;
}

// A run of the front byte ends: its bytes join the text, if they fit.
void BlockReader::endRun(BlockText& text) {
  const std::uint8_t byte = front_[0];
  std::memset(text.bytes.get() + text.size, byte, run_);
  text.counts[byte] += run_;
  text.size += run_;
  inRun_ = false;
}

[[gnu::always_inline]] inline BlockReader::Symbol BlockReader::take(unsigned symbol, BlockText& text) {
  if (inRun_) {
    if (symbol <= kRunB) {
      if (runWeight_ >= kHeaviestRunWeight) return Symbol::Damaged;
      run_ += (symbol + 1) * runWeight_;
      runWeight_ <<= 1;
      return Symbol::More;
    }
    if (run_ > limit_ - text.size) return Symbol::Damaged;
    endRun(text);
  }
  if (symbol == alphabet_ - 1) return Symbol::End;
  if (symbol <= kRunB) {
    inRun_ = true;
    run_ = symbol + 1;
    runWeight_ = 2;
    return Symbol::More;
  }
  if (text.size >= limit_) return Symbol::Damaged;
  // Symbol n moves the byte at place n - 1 to the front.
  const std::uint8_t byte = moveToFront(front_.data(), symbol - 1);
  text.bytes[text.size++] = byte;
  ++text.counts[byte];
  return Symbol::More;
}

// Symbols in groups of 50, each group coded by the code its selector
// names; a group that would need a selector past the last is damage.
Progress BlockReader::readSymbols(BitReader& bits, BlockText& text) {
  // The most bits a whole group can take, with room to read one more code.
  constexpr std::uint64_t kGroupBits = kGroupSymbols * kLongestCode + kLongestCode + 1;
  while (true) {
    Symbol taken = Symbol::More;
    if (groupLeft_ == 0 && bits.available() >= kGroupBits) {
      if (group_ + 1 >= static_cast<int>(selectorCount_)) return Progress::Damaged;
      ++group_;
      const HuffmanCode& code = codes_[selectors_[static_cast<unsigned>(group_)]];
      groupLeft_ = kGroupSymbols;
      while (groupLeft_ > 0 && taken == Symbol::More) {
        const int symbol = code.nextWithBits(bits);
        if (symbol < 0) return Progress::Damaged;
        --groupLeft_;
        taken = take(static_cast<unsigned>(symbol), text);
      }
    } else {
      const int group = groupLeft_ == 0 ? group_ + 1 : group_;
      if (group >= static_cast<int>(selectorCount_)) return Progress::Damaged;
      const int symbol = codes_[selectors_[static_cast<unsigned>(group)]].next(bits);
      if (symbol == HuffmanCode::kNeedsMoreBits) return Progress::NeedsInput;
      if (symbol < 0) return Progress::Damaged;
      if (groupLeft_ == 0) {
        group_ = group;
        groupLeft_ = kGroupSymbols;
      }
      --groupLeft_;
      taken = take(static_cast<unsigned>(symbol), text);
    }
    if (taken == Symbol::Damaged) return Progress::Damaged;
    if (taken == Symbol::End) return text.origin < text.size ? Progress::Done : Progress::Damaged;
  }
}

}  // namespace brondel::io::bzip2
