// What a report on a rejected item needs to know of blocks already gone:
// how many lines they held, and the start of the word (a run of bytes
// other than white space) that runs from them into the current block.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "numbers/char_class.h"
#include "stack/early_end.h"
#include "stack/line_count.h"

namespace brondel {

// A word's line and its first bytes.
struct WordStart {
  std::uint64_t line;  // 1 + the line feeds before the word's first byte
  std::string prefix;  // at most WordTracker::kKeptBytes bytes
};

class WordTracker {
 public:
  // One byte more than a report shows, so that it can tell a longer word.
  static constexpr std::size_t kKeptBytes = kShownWordBytes + 1;

  // Called for every block before it is replaced by the next one.
  void retire(const char* begin, const char* end) {
    const char* wordStart = end;
    while (wordStart != begin && !isSpaceByte(wordStart[-1])) --wordStart;
    // The block's line feeds all lie before its last word, which holds no white space.
    const std::uint64_t linesBefore = retiredLines_;
    retiredLines_ += countLineFeeds(begin, wordStart);
    if (wordStart != begin) {
      carried_ = wordStart != end;  // the block ends inside a word only when its last byte is no white space
      if (carried_) start(retiredLines_, wordStart, end);
    } else if (begin != end) {
      if (carried_) {
        keep(begin, end);
      } else {
        start(linesBefore, begin, end);  // the word starts with this block
      }
      carried_ = true;
    }
  }

  // Bytes converted elsewhere that ended in white space: only their line
  // feeds count, and no word runs on from them.
  void skip(std::uint64_t lineFeeds) {
    retiredLines_ += lineFeeds;
    carried_ = false;
  }

  // The word that holds the byte before `p` (or starts at `p` when that
  // byte is white space), given the current block from `blockBegin`.
  WordStart wordEndingAt(const char* blockBegin, const char* p) const {
    const char* wordStart = p;
    while (wordStart != blockBegin && !isSpaceByte(wordStart[-1])) --wordStart;
    if (wordStart != blockBegin || !carried_) {
      const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(p - wordStart), kKeptBytes);
      return {1 + retiredLines_ + countLineFeeds(blockBegin, wordStart), std::string(wordStart, n)};
    }
    WordStart word{carriedLine_, carriedPrefix_};
    word.prefix.append(
        blockBegin, std::min<std::size_t>(static_cast<std::size_t>(p - blockBegin), kKeptBytes - word.prefix.size()));
    return word;
  }

 private:
  void start(std::uint64_t linesBefore, const char* begin, const char* end) {
    carriedLine_ = 1 + linesBefore;
    carriedPrefix_.clear();
    keep(begin, end);
  }
  void keep(const char* begin, const char* end) {
    const std::size_t room = kKeptBytes - carriedPrefix_.size();
    carriedPrefix_.append(begin, std::min<std::size_t>(static_cast<std::size_t>(end - begin), room));
  }

  std::uint64_t retiredLines_ = 0;
  bool carried_ = false;  // the last block retired ended inside a word
  std::uint64_t carriedLine_ = 1;
  std::string carriedPrefix_;
};

}  // namespace brondel
