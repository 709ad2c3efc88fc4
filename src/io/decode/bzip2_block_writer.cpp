// The Burrows-Wheeler transform undone. The text's bytes, in order, give
// each row of the sorted rotations the row that follows it in the
// original (its link, three bytes a row); the rows' first bytes are the
// text's bytes sorted, so a row's own byte is told from its number. The
// walk from the origin's row, each row's first byte then on to its link,
// gives the block's bytes in order, into the buffer that held the text.
// Then the runs: four equal bytes and a count byte make 4 to 259 copies of
// the byte.
//
// The walk and the runs fetch exactly as the reference decoder does: the
// block's size and two bytes more, the walk going round its cycle again
// (damaged text of several cycles goes round the first), so that even a
// damaged block gives the same bytes before its damage shows.
#include <algorithm>
#include <cstring>
#include <vector>

#include "io/decode/bzip2_bits.h"
#include "io/decode/bzip2_block.h"
#include "io/decode/bzip2_randomised.h"

namespace brondel::io::bzip2 {
namespace {

// The walk is a chase through the links, each load waiting for the one
// before; 2.7 MB of them do not stay in a core's cache. So it goes on in
// kChains places of the cycle at once, whose loads overlap: from the
// origin, and from rows spread over the text, each chain ending where it
// meets another's start (marked in the link's top bit). The chains' bytes
// go to chunks of the walk buffer, taken in turn; once all have ended,
// the order of the chains is known from which start each met.
constexpr unsigned kChains = 16;
constexpr std::uint32_t kStart = 0x800000U;
constexpr std::uint32_t kLinkMask = 0xFFFFFFU;
// Below this many chunks' worth, one chain does.
constexpr std::uint32_t kLeastChunksForChains = 16;

// The link word of `row`: its three bytes and the next row's first.
inline std::uint32_t linkWord(const unsigned char* links, std::uint32_t row) {
  std::uint32_t word = 0;
  std::memcpy(&word, links + std::size_t{row} * kLinkBytes, 4);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
  return word & kLinkMask;
}

inline void setLink(unsigned char* links, std::uint32_t row, std::uint32_t link) {
  unsigned char* at = links + std::size_t{row} * kLinkBytes;
  at[0] = static_cast<unsigned char>(link);
  at[1] = static_cast<unsigned char>(link >> 8);
  at[2] = static_cast<unsigned char>(link >> 16);
}

}  // namespace

std::size_t BlockWriter::walkSize(std::uint32_t capacity) const {
  return std::size_t{capacity} + 2 + std::size_t{kChains} * chunk_;
}

void BlockWriter::begin(BlockText& text, bool randomised) {
  linkRows(text);
  size_ = text.size;
  spans_.clear();
  if (!walkInChains(text)) walkOneByOne(text);
  randomised_ = randomised;
  if (randomised) unrandomise();
  nextSpan_ = 0;
  cursor_ = spanEnd_ = nullptr;
  used_ = 0;
  current_ = fetch();
  runLeft_ = 0;
  crc_ = 0xFFFFFFFFU;
}

// Each row's link: the rows that begin with a byte are, in order, the
// text's places of that byte; and which byte each page of rows begins with.
void BlockWriter::linkRows(BlockText& text) {
  before_[0] = 0;
  for (unsigned byte = 0; byte < 256; ++byte) before_[byte + 1] = before_[byte] + text.counts[byte];
  std::array<std::uint32_t, 256> next{};
  std::copy(before_.begin(), before_.begin() + 256, next.begin());
  const unsigned char* bytes = text.bytes.get();
  unsigned char* links = text.links.get();
  for (std::uint32_t place = 0; place < text.size; ++place) setLink(links, next[bytes[place]]++, place);
  pageByte_.assign((text.size >> kPageBits) + 1, 0);
  unsigned byte = 0;
  for (std::size_t page = 0; page < pageByte_.size(); ++page) {
    const auto row = static_cast<std::uint32_t>(page << kPageBits);
    while (byte < 255 && before_[byte + 1] <= row) ++byte;
    pageByte_[page] = static_cast<std::uint8_t>(byte);
  }
}

// The walk as the reference decoder fetches it, one step after another:
// the block's size and two more, round the cycle the origin is in.
void BlockWriter::walkOneByOne(BlockText& text) {
  const unsigned char* links = text.links.get();
  unsigned char* walk = text.bytes.get();
  std::uint32_t row = text.origin;
  for (std::uint32_t i = 0; i < text.size + 2; ++i) {
    walk[i] = firstByte(row);
    row = linkWord(links, row);
  }
  spans_.clear();
  spans_.push_back({walk, text.size + 2});
}

// The chains of a walk, as they go: where each started, the row it is at,
// the chunks of the walk buffer it took (each chain's own follow on
// through nextChunk), and the chain whose start it ended at.
struct BlockWriter::Chains {
  unsigned count = 0;
  std::array<std::uint32_t, kChains> starts{};
  std::array<std::uint32_t, kChains> row{};
  std::array<std::uint32_t, kChains> firstChunk{};
  std::array<std::uint32_t, kChains> lastChunk{};
  std::array<unsigned char*, kChains> out{};
  std::array<unsigned char*, kChains> outEnd{};
  std::array<unsigned, kChains> met{};
  std::vector<std::uint32_t> nextChunk;
  std::uint32_t chunksTaken = 0;
  std::uint32_t walked = 0;
};

// False when the text is not one cycle (damage): the chains then leave
// the links as they were, for walkOneByOne().
bool BlockWriter::walkInChains(BlockText& text) {
  if (text.size < kLeastChunksForChains * chunk_) return false;
  Chains chains;
  startChains(text, chains);
  walkChains(text, chains);
  unsigned char* links = text.links.get();
  for (unsigned c = 0; c < chains.count; ++c) links[std::size_t{chains.starts[c]} * kLinkBytes + 2] &= ~(kStart >> 16);
  return chains.walked == text.size && stitchSpans(text.bytes.get(), chains);
}

// The chains start at the origin and at rows spread over the text, each
// start marked in its link's top bit, and each takes its first chunk and
// makes its first step.
void BlockWriter::startChains(BlockText& text, Chains& chains) {
  unsigned char* links = text.links.get();
  chains.starts[chains.count++] = text.origin;
  for (unsigned i = 1; i < kChains; ++i) {
    const auto row = static_cast<std::uint32_t>(std::uint64_t{text.size} * i / kChains);
    const auto taken = chains.starts.begin() + chains.count;
    if (std::find(chains.starts.begin(), taken, row) == taken) chains.starts[chains.count++] = row;
  }
  for (unsigned c = 0; c < chains.count; ++c) links[std::size_t{chains.starts[c]} * kLinkBytes + 2] |= kStart >> 16;
  chains.nextChunk.assign((walkSize(text.size) - 2) / chunk_, 0);
  unsigned char* walk = text.bytes.get();
  for (unsigned c = 0; c < chains.count; ++c) {
    chains.firstChunk[c] = chains.lastChunk[c] = chains.chunksTaken++;
    chains.out[c] = walk + std::size_t{chains.firstChunk[c]} * chunk_;
    chains.outEnd[c] = chains.out[c] + chunk_;
    *chains.out[c]++ = firstByte(chains.starts[c]);
    chains.row[c] = linkWord(links, chains.starts[c]) & ~kStart;
  }
  chains.walked = chains.count;
}

// Every chain steps in turn, so that their loads overlap, until each has
// met a start; a chain whose chunk is full takes the next one free, and
// one that finds none has walked more bytes than the block has (not one
// cycle: `walked` is then past its size).
void BlockWriter::walkChains(BlockText& text, Chains& chains) {
  const unsigned char* links = text.links.get();
  unsigned char* walk = text.bytes.get();
  const auto chunkCount = static_cast<std::uint32_t>(chains.nextChunk.size());
  unsigned running = chains.count;
  std::uint32_t alive = (1U << chains.count) - 1;
  while (running > 0) {
    for (unsigned c = 0; c < kChains; ++c) {
      if ((alive & (1U << c)) == 0) continue;
      const std::uint32_t link = linkWord(links, chains.row[c]);
      if ((link & kStart) != 0) {
        const auto taken = chains.starts.begin() + chains.count;
        chains.met[c] =
            static_cast<unsigned>(std::find(chains.starts.begin(), taken, chains.row[c]) - chains.starts.begin());
        alive &= ~(1U << c);
        --running;
        continue;
      }
      // A chunk is taken only for a byte to go in, so none is left empty.
      if (chains.out[c] == chains.outEnd[c]) {
        if (chains.chunksTaken == chunkCount) {
          chains.walked = text.size + 1;
          return;
        }
        chains.nextChunk[chains.lastChunk[c]] = chains.chunksTaken;
        chains.lastChunk[c] = chains.chunksTaken++;
        chains.out[c] = walk + std::size_t{chains.lastChunk[c]} * chunk_;
        chains.outEnd[c] = chains.out[c] + chunk_;
      }
      *chains.out[c]++ = firstByte(chains.row[c]);
      chains.row[c] = link;
      ++chains.walked;
    }
  }
}

// One cycle: from chain 0, each chain leads to the one whose start it met,
// and the last back to chain 0, every chain on the way. The chains' chunks
// then make the walk's spans in that order, and after the last byte the
// walk goes round again (its first two bytes). False when the chains make
// no such cycle.
bool BlockWriter::stitchSpans(unsigned char* walk, const Chains& chains) {
  std::array<unsigned, kChains> order{};
  unsigned chain = 0;
  for (unsigned i = 0; i < chains.count; ++i) {
    if (i > 0 && chain == 0) return false;
    order[i] = chain;
    chain = chains.met[chain];
  }
  if (chain != 0) return false;
  for (unsigned i = 0; i < chains.count; ++i) {
    const unsigned c = order[i];
    for (std::uint32_t taken = chains.firstChunk[c];; taken = chains.nextChunk[taken]) {
      unsigned char* begin = walk + std::size_t{taken} * chunk_;
      const bool last = taken == chains.lastChunk[c];
      spans_.push_back({begin, last ? static_cast<std::uint32_t>(chains.out[c] - begin) : chunk_});
      if (last) break;
    }
  }
  const std::uint32_t firstSize = spans_.front().size;
  wrap_[0] = spans_.front().bytes[0];
  wrap_[1] = firstSize > 1 ? spans_.front().bytes[1] : spans_[1].bytes[0];
  spans_.push_back({wrap_.data(), 2});
  return true;
}

// The walk's bytes, in the order they are fetched (the block's size and
// two more), flipped back at the places a randomised block's were flipped.
void BlockWriter::unrandomise() {
  std::size_t step = 0;
  std::uint64_t steps = kRandomisedSteps[0];
  std::uint64_t spanStart = 0;
  for (const Span& span : spans_) {
    for (std::uint64_t place = steps - 2; place < spanStart + span.size; place = steps - 2) {
      span.bytes[place - spanStart] ^= 1;
      step = (step + 1) % kRandomisedSteps.size();
      steps += kRandomisedSteps[step];
    }
    spanStart += span.size;
  }
}

Progress BlockWriter::write(char* output, std::size_t room, std::size_t& produced) {
  char* const begin = output + produced;
  char* out = begin;
  char* const end = output + room;
  const std::uint32_t last = size_ + 1;  // used_ when every byte is fetched
  Progress progress = Progress::Done;
  while (true) {
    if (runLeft_ <= 8 && end - out >= 8) {
      // Most runs are a byte or two: a word, of which runLeft_ bytes count.
      const std::uint64_t word = runByte_ * 0x0101010101010101U;
      std::memcpy(out, &word, 8);
      out += runLeft_;
      runLeft_ = 0;
    } else if (runLeft_ > 0) {
      const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(runLeft_, end - out));
      std::memset(out, runByte_, n);
      out += n;
      runLeft_ -= n;
      if (runLeft_ > 0) {
        progress = Progress::NeedsRoom;
        break;
      }
    }
    if (used_ == last) break;
    if (used_ > last) {
      // Damage found while writing takes back what this call wrote of the
      // block, as the reference decoder does (but for a randomised block,
      // whose bytes it gives out one at a time).
      if (!randomised_) out = begin;
      progress = Progress::Damaged;
      break;
    }
    runByte_ = current_;
    runLeft_ = 1;
    unsigned char byte = fetch();
    if (used_ == last) continue;
    if (byte != current_) {
      current_ = byte;
      continue;
    }
    runLeft_ = 2;
    byte = fetch();
    if (used_ == last) continue;
    if (byte != current_) {
      current_ = byte;
      continue;
    }
    runLeft_ = 3;
    byte = fetch();
    if (used_ == last) continue;
    if (byte != current_) {
      current_ = byte;
      continue;
    }
    runLeft_ = fetch() + 4U;
    current_ = fetch();
  }
  crc_ = crcUpdate(crc_, {begin, static_cast<std::size_t>(out - begin)});
  produced = static_cast<std::size_t>(out - output);
  return progress;
}

}  // namespace brondel::io::bzip2
