#include "stack/early_end.h"

#include "numbers/char_class.h"

namespace brondel {

bool looksLikeNumber(std::string_view word) {
  if (!word.empty() && (word.front() == '+' || word.front() == '-')) word.remove_prefix(1);
  if (!word.empty() && word.front() == '.') word.remove_prefix(1);
  return !word.empty() && isDigit(static_cast<unsigned char>(word.front()));
}

bool mayStillLookLikeNumber(std::string_view prefix) {
  if (!prefix.empty() && (prefix.front() == '+' || prefix.front() == '-')) prefix.remove_prefix(1);
  return prefix.empty() || prefix == ".";
}

std::string showWord(std::string_view word) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string shown;
  for (const char c : word.substr(0, kShownWordBytes)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x21 || byte > 0x7E || c == '"' || c == '\\') {
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0xF];
    } else {
      shown += c;
    }
  }
  if (word.size() > kShownWordBytes) shown += "...";
  return shown;
}

}  // namespace brondel
