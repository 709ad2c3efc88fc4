// The values of a stack that end at an item that is no valid number: when
// that is worth a report, and how the item is shown in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brondel {

// Where the values or the header ended early: the word (run of bytes
// other than white space) that holds the rejected item, and its line.
struct EarlyEnd {
  std::uint64_t line = 0;  // 1 + the line feeds before the word
  std::string word;        // the word's first bytes: at most kShownWordBytes + 1

  bool operator==(const EarlyEnd&) const = default;
};

inline constexpr std::size_t kShownWordBytes = 40;

// True when `word` starts like a number (a digit, optionally after a sign
// and/or a full stop) or is a value no number here can hold: after an
// optional sign, nan, inf or infinity in any case, or nan( and anything.
// Such a word, or such a word after the rejected one, means data follows;
// any other word (END, ---) is a trailing end marker.
bool looksLikeNumber(std::string_view word);

// True while more bytes of a word that starts with `prefix` could still
// change whether it looks like a number: "", a sign, a full stop, a sign
// and a full stop, or (after a sign) the start of nan or infinity, whole
// words included, since one more byte may still spoil them.
bool mayStillLookLikeNumber(std::string_view prefix);

// The word as a report shows it: its first kShownWordBytes bytes, each byte
// outside 0x21-0x7E and each '"' and '\' as \xHH, then "..." when the word
// is longer.
std::string showWord(std::string_view word);

}  // namespace brondel
