// Seeded random ASCII stacks built from pieces that stress the reader.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace brondel::test {

// Every choice comes from the one 64-bit Mersenne Twister seeded once, so the same seed and the
// same order of calls give the same text. Calls share the engine, so calling number() between two
// stack() calls changes the stacks that follow.
class RandomStackGenerator {
 public:
  explicit RandomStackGenerator(std::uint64_t seed) : random_(seed) {}

  // A stack of twelve header entries and up to `maxValues` values, with
  // occasional broken pieces, odd white space, a missing final line end
  // or a cut at any byte.
  std::string stack(int maxValues) {
    std::string text = chance(10) ? space() : "";
    // Most headers are whole, so that the values behind them get read.
    const bool breakHeader = chance(4);
    for (int entry = 0; entry < 12; ++entry) {
      text += chance(10) ? oddPiece() : keyword();
      text += space();
      if (breakHeader) {
        text += chance(6) ? oddPiece() : number();
      } else {
        // One to four digits, then, half the time, a point and zero to two more digits, so "37."
        // can appear when below(3) gives 0.
        text += digits(1 + below(4)) + (chance(2) ? "." + digits(below(3)) : "");
      }
      text += space();
    }
    // below(maxValues + 1) gives 0 to maxValues inclusive, so maxValues 0 gives no values.
    const int values = static_cast<int>(below(static_cast<std::uint64_t>(maxValues) + 1));
    for (int i = 0; i < values; ++i) {
      // The conditional nests: one piece in 30 is odd; of the rest, one in 60 is marker words and
      // the others are numbers.
      text += chance(30) ? oddPiece() : chance(60) ? markerWords() : number();
      // Now and then no white space at all: the next piece starts where the number stops.
      if (!chance(15)) text += space();
    }
    // Only trailing line feeds and spaces are stripped, so a stack ending in a tab or a carriage
    // return still ends in white space.
    if (chance(4)) {
      while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    }
    // The cut length runs from 0 to the full size, so the stack can come out empty or unchanged.
    if (chance(6) && !text.empty()) text.resize(below(text.size() + 1));
    return text;
  }

  std::string number() {
    std::string text;
    if (chance(3)) text += chance(2) ? '-' : '+';
    // below(6) gives 0 to 5, so default only takes case 5. Case 1 can give "." alone when both
    // digit counts are 0; case 3 puts up to five leading zeros before up to 25 digits.
    switch (below(6)) {
      case 0: text += digits(1 + below(6)); break;
      case 1: text += digits(below(8)) + "." + digits(below(10)); break;
      case 2: text += digits(1 + below(3)) + "." + digits(below(12)) + exponent(); break;
      case 3: text += std::string(below(6), '0') + digits(1 + below(25)) + exponent(); break;
      case 4: text += "." + digits(1 + below(8)); break;
      default: text += digits(1 + below(40)) + "." + digits(below(60)) + exponent(); break;
    }
    return text;
  }

 private:
  // The n == 0 test keeps the modulo from dividing by zero, as when digits(below(3)) asks below
  // for 0 digits.
  std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : random_() % n; }
  // chance(1) is always true; chance(4) holds when below(4) draws 0, one time in four.
  bool chance(std::uint64_t oneIn) { return below(oneIn) == 0; }

  std::string digits(std::uint64_t count) {
    std::string text;
    for (std::uint64_t i = 0; i < count; ++i) text += static_cast<char>('0' + below(10));
    return text;
  }

  std::string exponent() {
    // One number in three gets no exponent at all.
    if (chance(3)) return "";
    std::string text(1, chance(2) ? 'e' : 'E');
    if (chance(2)) text += chance(2) ? '-' : '+';
    // Mostly small, sometimes at the edges of both precisions, now and then missing.
    static constexpr const char* kExponents[] = {"0",   "1",   "2",   "5",   "10",         "37",  "38",
                                                 "39",  "44",  "45",  "46",  "307",        "308", "309",
                                                 "323", "324", "325", "400", "9999999999", ""};
    // The last entry is empty, so an exponent can be a bare 'e' or 'E', perhaps with a sign.
    text += kExponents[below(std::size(kExponents))];
    return text;
  }

  std::string keyword() {
    static constexpr std::string_view kKeywords[] = {"ns", "nr", "dt", "x0", "7", "-", "1e", "key_word", "\xC3\xA9"};
    return std::string(kKeywords[below(std::size(kKeywords))]);
  }

  // Words that do not look like numbers, a few in a row: the values end
  // there, quietly only when nothing that looks like a number follows.
  std::string markerWords() {
    static constexpr std::string_view kWords[] = {"END", "---", "#", "of", "NaN", "-", "+.", "run"};
    std::string words(kWords[below(std::size(kWords))]);
    // One to three more words follow the first, each after its own white space, so two to four
    // words in all.
    for (std::uint64_t n = 1 + below(3); n > 0; --n) words += space() + std::string(kWords[below(std::size(kWords))]);
    return words;
  }

  std::string oddPiece() {
    using namespace std::string_view_literals;
    // Pieces with an embedded NUL use the sv suffix: a plain literal would make a string_view that
    // stops at the NUL, while "\0" "1"sv keeps both bytes.
    static constexpr std::string_view kPieces[] = {",5",
                                                   "1,5",
                                                   "1e39",
                                                   "-1e39",
                                                   "1e-50",
                                                   "3.4028236e38",
                                                   "3.4028234e38",
                                                   "1e309",
                                                   "-1e-400",
                                                   "inf",
                                                   "nan",
                                                   "0x1p3",
                                                   "..",
                                                   ".",
                                                   "-",
                                                   "+-1",
                                                   "1e",
                                                   "1e+",
                                                   "1e5e5",
                                                   "1.2.3",
                                                   "end",
                                                   "END",
                                                   "NaN",
                                                   "NA",
                                                   "---",
                                                   "1.0D+03",
                                                   "E5",
                                                   ".e1",
                                                   "1.e1",
                                                   "-.5",
                                                   "+.5",
                                                   "00.0",
                                                   "\0"
                                                   "1"sv,
                                                   "\x80\xff",
                                                   "1\0"
                                                   "2"sv,
                                                   "7e-46",
                                                   "1.4e-45",
                                                   "2.5e-324"};
    return std::string(kPieces[below(std::size(kPieces))]);
  }

  std::string space() {
    static constexpr char kSpace[] = {' ', '\t', '\n', '\v', '\f', '\r'};
    std::string text;
    // One run in four is one to six characters long, the rest a single one. Each character is a
    // space half the time, otherwise any of the six, so spaces are the most common.
    const std::uint64_t count = chance(4) ? 1 + below(6) : 1;
    for (std::uint64_t i = 0; i < count; ++i) text += chance(2) ? ' ' : kSpace[below(std::size(kSpace))];
    return text;
  }

  std::mt19937_64 random_;
};

}  // namespace brondel::test
