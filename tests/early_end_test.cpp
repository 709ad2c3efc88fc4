// When an early end of the values is worth a report, and how its word shows.
#include "stack/early_end.h"

#include <gtest/gtest.h>

#include <string>

namespace brondel {
namespace {

// Only the start of a word decides: an optional sign, then an optional point, then a digit. So
// "1,5" and "+.5x" count, while "+-5", ".-5" and "e5" do not, and the empty word and a lone sign
// count as no number.
TEST(EarlyEndTest, WordsThatLookLikeNumbers) {
  struct Row {
    std::string word;
    bool looksLikeNumber;
  };
  const Row rows[] = {{"7", true},
                      {"1,5", true},
                      {"-1e39", true},
                      {"+.5x", true},
                      {".5", true},
                      {"-.0", true},
                      {"NaN", true},
                      {"END", false},
                      {"---", false},
                      {"+-5", false},
                      {".-5", false},
                      {"..5", false},
                      {"e5", false},
                      {"", false},
                      {"+", false},
                      // Values no number here can hold count as numbers; words that only start like them do not.
                      {"-inf", true},
                      {"Infinity", true},
                      {"+iNfInItY", true},
                      {"nan(", true},
                      {"-NAN(0x7)", true},
                      {"nan)", false},
                      {"nanny", false},
                      {"infinit", false},
                      {"infinityx", false},
                      {"in", false},
                      {".nan", false}};
  for (const Row& row : rows) EXPECT_EQ(looksLikeNumber(row.word), row.looksLikeNumber) << row.word;
}

TEST(EarlyEndTest, ShownWordIsEscapedAndCut) {
  struct Row {
    std::string word;
    std::string shown;
  };
  // The second word is built with an explicit length of 10 so that its NUL byte is kept. The
  // quote, the backslash, the space, control bytes and bytes above 0x7F each show as \x and two
  // uppercase hex digits. A 41-byte word is cut to 40 plus "...". The limit counts the word's
  // bytes, not the shown ones, as the 40-byte word ending in an escaped byte shows.
  const Row rows[] = {
      {"1,5", "1,5"},
      {std::string("a\"b\\c\x7f\x20\x00\xc3\xa9", 10), "a\\x22b\\x5Cc\\x7F\\x20\\x00\\xC3\\xA9"},
      {std::string(40, '9'), std::string(40, '9')},
      {std::string(41, '9'), std::string(40, '9') + "..."},
      {std::string(39, '9') + "\xff", std::string(39, '9') + "\\xFF"},
  };
  for (const Row& row : rows) EXPECT_EQ(showWord(row.word), row.shown) << row.word;
}

}  // namespace
}  // namespace brondel
