// The extent of a number, and the rounding of numbers read byte by byte.
#include <gtest/gtest.h>
#include <locale.h>

#include <bit>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "numbers/decimal_assembler.h"
#include "numbers/number_conversion.h"
#include "numbers/number_grammar.h"

namespace brondel {
namespace {

struct ExtentCase {
  const char* text;
  int taken;  // bytes that belong to the number
  bool complete;
};

void PrintTo(const ExtentCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class NumberExtentTest : public testing::TestWithParam<ExtentCase> {};

TEST_P(NumberExtentTest, TakesLongestNumberPrefix) {
  const ExtentCase& c = GetParam();
  const std::string text = c.text;
  const std::string padded = text + std::string(8, '\0');  // a NUL ends the scan; it may read past it
  const ScannedNumber scanned = scanNumber(padded.c_str());
  EXPECT_EQ(scanned.end - padded.c_str(), c.taken) << c.text;
  EXPECT_EQ(scanned.complete, c.complete) << c.text;

  // The byte-by-byte reader must stop at the same byte.
  DecimalAssembler assembler;
  EXPECT_EQ(assembler.feed(text.data(), text.data() + text.size()), static_cast<std::size_t>(c.taken)) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Grammar, NumberExtentTest,
    testing::Values(ExtentCase{"100", 3, true}, ExtentCase{"-25", 3, true}, ExtentCase{"+0.25", 5, true},
                    ExtentCase{"1.5e-3", 6, true}, ExtentCase{"2E+10", 5, true}, ExtentCase{".5", 2, true},
                    ExtentCase{"5.", 2, true}, ExtentCase{"1,5", 1, true}, ExtentCase{",5", 0, false},
                    ExtentCase{".", 1, false}, ExtentCase{"-", 1, false}, ExtentCase{"+-5", 1, false},
                    ExtentCase{"1e", 2, false}, ExtentCase{"1e+", 3, false}, ExtentCase{"1ex", 2, false},
                    ExtentCase{"1e+x", 3, false}, ExtentCase{".e5", 1, false}, ExtentCase{"1e5e6", 3, true},
                    ExtentCase{"1e5.5", 3, true}, ExtentCase{"1.2.3", 3, true}, ExtentCase{"0x1p3", 1, true},
                    ExtentCase{"inf", 0, false}, ExtentCase{"nan", 0, false}, ExtentCase{"1e-+5", 3, false},
                    ExtentCase{"00.e2", 5, true}, ExtentCase{"abc", 0, false}));

// scanNumber() is the grammar written for speed; nextPhase() is its
// definition. They must agree on every string: all strings of up to six
// bytes over the bytes that matter, and a few that do not.
TEST(NumberGrammarTest, ScannerFollowsTheGrammarOnEveryShortString) {
  constexpr char kAlphabet[] = {'0', '7', '.', 'e', 'E', '+', '-', 'x', ' '};
  constexpr int kLetters = sizeof kAlphabet;
  std::string text;
  for (int length = 0; length <= 6; ++length) {
    int combinations = 1;
    for (int i = 0; i < length; ++i) combinations *= kLetters;
    for (int code = 0; code < combinations; ++code) {
      text.clear();
      for (int i = 0, rest = code; i < length; ++i, rest /= kLetters) text += kAlphabet[rest % kLetters];
      NumberPhase phase = NumberPhase::Start;
      std::size_t taken = 0;
      for (; taken < text.size(); ++taken) {
        const NumberPhase next = nextPhase(phase, text[taken]);
        if (next == NumberPhase::Stop) break;
        phase = next;
      }
      const std::string padded = text + std::string(8, '\0');  // a NUL ends the scan; it may read past it
      const ScannedNumber scanned = scanNumber(padded.c_str());
      ASSERT_EQ(static_cast<std::size_t>(scanned.end - padded.c_str()), taken) << '"' << text << '"';
      ASSERT_EQ(scanned.complete, isComplete(phase)) << '"' << text << '"';
    }
  }
}

#ifdef _WIN32
// The reference under Windows: mingw-w64's own correctly rounded
// conversions (gdtoa); the program's locale is "C" throughout.
template <class T>
T strtoT(const std::string& text) {
  if constexpr (std::is_same_v<T, float>) {
    return __mingw_strtof(text.c_str(), nullptr);
  } else {
    return __mingw_strtod(text.c_str(), nullptr);
  }
}
#else
locale_t cLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", nullptr);
  return locale;
}

template <class T>
T strtoT(const std::string& text) {
  if constexpr (std::is_same_v<T, float>) {
    return strtof_l(text.c_str(), nullptr, cLocale());
  } else {
    return strtod_l(text.c_str(), nullptr, cLocale());
  }
}
#endif

// The assembler keeps a bounded number of digits; it must round every
// number exactly as the C library rounds the full text.
template <class T>
void expectAssemblerMatchesCLibrary(const std::string& text) {
  DecimalAssembler assembler;
  ASSERT_EQ(assembler.feed(text.data(), text.data() + text.size()), text.size()) << text.substr(0, 60);
  using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
  const Extracted<T> got = assembler.to<T>();
  const T reference = strtoT<T>(text);
  if (std::isinf(reference)) {
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.value, std::copysign(std::numeric_limits<T>::max(), reference));
  } else {
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(std::bit_cast<Bits>(got.value), std::bit_cast<Bits>(reference))
        << text.substr(0, 80) << " (" << text.size() << " bytes): " << got.value << " vs " << reference;
  }
}

// The scan of a number in memory takes its digits two at a time and its
// exponent with a saturating count; the value it converts to must be the
// C library's for the whole text.
template <class T>
void expectScannedMatchesCLibrary(const std::string& text) {
  const std::string padded = text + std::string(8, '\0');  // a NUL ends the scan; it may read past it
  const ScannedNumber scanned = scanNumber(padded.c_str());
  ASSERT_EQ(scanned.end - padded.c_str(), static_cast<std::ptrdiff_t>(text.size())) << text;
  using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
  T got{};
  const bool ok = convertNumber(padded.c_str(), scanned, got);
  const T reference = strtoT<T>(text);
  if (std::isinf(reference)) {
    EXPECT_FALSE(ok) << text;
    EXPECT_EQ(got, std::copysign(std::numeric_limits<T>::max(), reference)) << text;
  } else {
    EXPECT_TRUE(ok) << text;
    EXPECT_EQ(std::bit_cast<Bits>(got), std::bit_cast<Bits>(reference)) << text << ": " << got << " vs " << reference;
  }
}

TEST(ScannedNumberTest, RunsOfEveryLengthAndExponentsOfEverySizeConvertLikeCLibrary) {
  std::vector<std::string> cases;
  // Mantissas with runs of 0 to 21 digits on each side of the point, odd and even.
  for (int integer = 0; integer <= 21; ++integer) {
    for (int fraction = 0; fraction <= 21; ++fraction) {
      if (integer + fraction == 0) continue;
      std::string text;
      for (int d = 0; d < integer; ++d) text += static_cast<char>('1' + (d * 7) % 9);
      if (fraction > 0) text += '.';
      for (int d = 0; d < fraction; ++d) text += static_cast<char>('0' + (d * 3 + 1) % 10);
      cases.push_back(text);
      cases.push_back("-" + text + "e-7");
    }
  }
  // Exponents around the point where the count stops growing, and long runs of zeros.
  for (const char* text :
       {"1e999999999", "1e1000000000", "1e-999999999", "1e-1000000000", "5e99999999999", "0e99999999999",
        "1.5e+0000000000000000000000000000003", "25e-000000000000000000000000000002", "1e308", "1e309", "1e-324",
        "1e-325", "3.4028235e38", "3.4028236e38", "1e-46", "+7.5E-1", "1E22", "1E23", "123456789012345678e-5",
        // The sign rides on the one exact multiplication or division: zeros
        // keep it, and both ends of the exact range.
        "-0", "-0.000", "-0e-30", "-0.0e99", "-1e-22", "-9007199254740992e22", "-9007199254740992e-22",
        "-9007199254740993", "-2.5e-3", "-16777217", "-1.00000005960464477539e0"}) {
    cases.emplace_back(text);
  }
  for (const std::string& text : cases) {
    expectScannedMatchesCLibrary<double>(text);
    expectScannedMatchesCLibrary<float>(text);
  }
}

TEST(DecimalAssemblerTest, RoundsLikeCLibraryOnHardCases) {
  const std::string zeros900(900, '0');
  const std::string halfwayToSmallestSubnormal =
      "2.47032822920623272088284396434110686182529901307162382212792841250337753635104375932649918180817996189898"
      "2823e-324";
  const std::string cases[] = {
      "9007199254740993",                          // 2^53 + 1: halfway, ties to even
      "9007199254740993" + zeros900 + "1",         // just above halfway, far beyond the kept digits
      "9007199254740993" + zeros900,               // exactly halfway with trailing zeros
      "9007199254740992.99999999999999999999999",  // just below
      "16777217",
      "16777217" + zeros900 + "1",  // the same for binary32
      "0." + zeros900 + "15e900",
      "00000.00001e5",
      "0.000",
      halfwayToSmallestSubnormal,
      "4.9406564584124654e-324",
      "2.2250738585072011e-308",
      "1.7976931348623157e308",
      "1.7976931348623158e308",  // rounds to the largest finite value
      "1.7976931348623159e308",  // overflows
      "3.4028235e38",
      "3.40282357e38",
      "1.40129846e-45",
      "7e-46",
      "-0",
      "-1e-400",
      "1e400",
      "1e99999999999999999999999999",
      "1e-99999999999999999999999999",
      "0e99999999999999999999999999",
  };
  for (const std::string& text : cases) {
    expectAssemblerMatchesCLibrary<double>(text);
    expectAssemblerMatchesCLibrary<float>(text);
  }
}

TEST(DecimalAssemblerTest, RoundsLikeCLibraryOnRandomLongNumbers) {
  std::mt19937_64 random(20261211);
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    if (random() % 2 == 1) text += '-';
    const int intDigits = static_cast<int>(random() % 40);
    const int fracDigits = static_cast<int>(random() % 1200);
    const int leadingZeros = static_cast<int>(random() % 30);
    for (int d = 0; d < intDigits; ++d) text += static_cast<char>('0' + random() % 10);
    text += '.';
    text.append(static_cast<std::size_t>(leadingZeros), '0');
    // Mostly 9s or 0s after a start, so that many cases sit near a rounding boundary.
    for (int d = 0; d < fracDigits; ++d) {
      const auto r = random() % 10;
      text += static_cast<char>(r < 4 ? '0' : r < 8 ? '9' : '0' + random() % 10);
    }
    if (intDigits + fracDigits == 0) text += '7';
    text += 'e' + std::to_string(static_cast<int>(random() % 700) - 350);
    expectAssemblerMatchesCLibrary<double>(text);
    expectAssemblerMatchesCLibrary<float>(text);
  }
}

TEST(DecimalAssemblerTest, IncompleteTextStoresZeroAndFails) {
  for (const char* text : {"", "-", "+", ".", "1e", "1e+", "-.e"}) {
    DecimalAssembler assembler;
    assembler.feed(text, text + std::strlen(text));
    const Extracted<double> got = assembler.toDouble();
    EXPECT_FALSE(got.ok) << text;
    EXPECT_EQ(got.value, 0.0) << text;
  }
}

}  // namespace
}  // namespace brondel
