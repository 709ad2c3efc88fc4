// The Burrows-Wheeler transform undone: each entry of the text gains the
// row that follows it, and the walk from the origin gives the bytes in
// order. Then the runs: four equal bytes and a count byte make 4 to 259
// copies of the byte.
//
// The walk and the runs fetch exactly as the reference decoder does: the
// block's size and two bytes more, the walk going round its cycle again
// (damaged text of several cycles goes round the first), so that even a
// damaged block gives the same bytes before its damage shows.
#include <algorithm>
#include <cstring>

#include "io/decode/bzip2_bits.h"
#include "io/decode/bzip2_block.h"

namespace brondel::io::bzip2 {

void BlockWriter::begin(BlockText& text, unsigned char* walk) {
  std::uint32_t* entries = text.entries.get();
  std::array<std::uint32_t, 256> next{};
  std::uint32_t sum = 0;
  for (unsigned byte = 0; byte < 256; ++byte) {
    next[byte] = sum;
    sum += text.counts[byte];
  }
  for (std::uint32_t row = 0; row < text.size; ++row) entries[next[entries[row] & 0xFFU]++] |= row << 8;
  walk_ = walk;
  size_ = text.size;
  walkEveryCycle(text);
  used_ = 0;
  current_ = fetch();
  runLeft_ = 0;
  crc_ = 0xFFFFFFFFU;
}

void BlockWriter::walkEveryCycle(BlockText& text) {
  const std::uint32_t* entries = text.entries.get();
  unsigned char* walk = walk_;
  std::uint32_t row = entries[text.origin] >> 8;
  for (std::uint32_t i = 0; i < text.size + 2; ++i) {
    const std::uint32_t entry = entries[row];
    walk[i] = static_cast<unsigned char>(entry);
    row = entry >> 8;
  }
}

Progress BlockWriter::write(char* output, std::size_t room, std::size_t& produced) {
  char* const begin = output + produced;
  char* out = begin;
  char* const end = output + room;
  const std::uint32_t last = size_ + 1;  // used_ when every byte is fetched
  Progress progress = Progress::Done;
  while (true) {
    if (runLeft_ > 0) {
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
      // block, as the reference decoder does.
      out = begin;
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
