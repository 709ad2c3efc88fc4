/*
 * Decides whether a word at a rejected stack item starts like a number, whether more bytes could
 * still change that, and how a report prints the word. Both tests strip one leading sign, then
 * compare against lowercase names through startsName, which ignores case only for ASCII letters.
 */
#include "stack/early_end.h"

#include "numbers/char_class.h"

namespace brondel {

namespace {

std::string_view withoutSign(std::string_view word) {
  if (!word.empty() && (word.front() == '+' || word.front() == '-')) word.remove_prefix(1);
  return word;
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when `word` is the start of `lowerName` (case aside).
bool startsName(std::string_view word, std::string_view lowerName) {
  // A word longer than the name never matches, so "infinityx" fails.
  if (word.size() > lowerName.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lowerAscii(word[i]) != lowerName[i]) return false;
  }
  return true;
}

// nan, inf, infinity in any case, or nan( followed by anything.
bool isSpecialValue(std::string_view bare) {
  // Only the first four bytes are compared, so "NaN(junk" counts while "nan" alone falls to the
  // exact-size checks.
  if (bare.size() >= 4 && startsName(bare.substr(0, 4), "nan(")) return true;
  return (bare.size() == 3 && (startsName(bare, "nan") || startsName(bare, "inf"))) ||
         (bare.size() == 8 && startsName(bare, "infinity"));
}

}  // namespace

bool looksLikeNumber(std::string_view word) {
  word = withoutSign(word);
  if (isSpecialValue(word)) return true;
  // One full stop is skipped, so ".5" passes but "." or ".x" fails.
  if (!word.empty() && word.front() == '.') word.remove_prefix(1);
  return !word.empty() && isDigit(static_cast<unsigned char>(word.front()));
}

bool mayStillLookLikeNumber(std::string_view prefix) {
  prefix = withoutSign(prefix);
  return prefix.empty() || prefix == "." || startsName(prefix, "infinity") || startsName(prefix, "nan");
}

std::string showWord(std::string_view word) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string shown;
  for (const char c : word.substr(0, kShownWordBytes)) {
    const auto byte = static_cast<unsigned char>(c);
    // For example, a tab (0x09) becomes \x09.
    if (byte < 0x21 || byte > 0x7E || c == '"' || c == '\\') {
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0xF];
    } else {
      shown += c;
    }
  }
  // The marker tells a report that bytes beyond kShownWordBytes were dropped.
  if (word.size() > kShownWordBytes) shown += "...";
  return shown;
}

}  // namespace brondel
