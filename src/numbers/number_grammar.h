// The extent of one number in the ASCII stack, found in the same pass that
// gathers its decimal digits.
//
// A number is an optional sign, digits with at most one decimal point (at
// least one digit in all), then optionally an exponent: 'e' or 'E' (taken
// only after a digit), an optional sign and digits. Reading takes the
// longest run of bytes that fits this shape and stops at the first byte
// that cannot continue it. What was taken converts only when it holds a
// mantissa digit and, after an exponent letter, an exponent digit: "1e",
// "1e+", "." and "-" are taken but are not numbers.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "numbers/char_class.h"

namespace brondel {

// The grammar as a machine that takes one byte at a time: the definition
// that the byte-by-byte reader (DecimalAssembler) follows, and that
// scanNumber() below, written for speed, is checked against exhaustively.
enum class NumberPhase : std::uint8_t {
  Start,          // nothing taken
  Sign,           // a leading sign
  Integer,        // digits, no point yet
  PointNoDigit,   // a point before any digit
  Fraction,       // a point and at least one digit
  ExponentStart,  // 'e' or 'E' after a digit
  ExponentSign,   // the exponent's sign
  Exponent,       // exponent digits
  Stop,           // the byte cannot continue the number
};

constexpr NumberPhase nextPhase(NumberPhase phase, char c) {
  const bool digit = c >= '0' && c <= '9';
  const bool sign = c == '+' || c == '-';
  const bool exponent = c == 'e' || c == 'E';
  switch (phase) {
    case NumberPhase::Start:
      if (sign) return NumberPhase::Sign;
      [[fallthrough]];
    case NumberPhase::Sign:
      if (digit) return NumberPhase::Integer;
      return c == '.' ? NumberPhase::PointNoDigit : NumberPhase::Stop;
    case NumberPhase::Integer:
      if (digit) return NumberPhase::Integer;
      if (c == '.') return NumberPhase::Fraction;
      return exponent ? NumberPhase::ExponentStart : NumberPhase::Stop;
    case NumberPhase::PointNoDigit: return digit ? NumberPhase::Fraction : NumberPhase::Stop;
    case NumberPhase::Fraction:
      if (digit) return NumberPhase::Fraction;
      return exponent ? NumberPhase::ExponentStart : NumberPhase::Stop;
    case NumberPhase::ExponentStart:
      if (sign) return NumberPhase::ExponentSign;
      [[fallthrough]];
    case NumberPhase::ExponentSign:
    case NumberPhase::Exponent: return digit ? NumberPhase::Exponent : NumberPhase::Stop;
    case NumberPhase::Stop: break;
  }
  return NumberPhase::Stop;
}

// True when the bytes taken up to `phase` convert: a mantissa digit, and
// after an exponent letter an exponent digit.
constexpr bool isComplete(NumberPhase phase) {
  return phase == NumberPhase::Integer || phase == NumberPhase::Fraction || phase == NumberPhase::Exponent;
}

struct ScannedNumber {
  const char* end;          // one past the last byte taken
  bool complete;            // the bytes taken form a convertible number
  bool negative;            // a minus sign leads
  std::uint64_t digits;     // the mantissa digits as an integer, when digitCount <= 19
  std::int64_t digitCount;  // mantissa digits, leading zeros included
  std::int64_t exponent10;  // value = digits x 10^exponent10, when digitCount <= 19
};

inline constexpr std::int64_t kMaxExactDigits = 19;  // every 19-digit integer fits 64 bits

// What two bytes in a row (the first in the low byte) hold: both digits,
// their value (0 to 99); only the first a digit, 100 + its value; else 200.
inline constexpr auto kDigitPairs = [] {
  std::array<std::uint8_t, 65536> table{};
  for (unsigned first = 0; first < 256; ++first) {
    for (unsigned second = 0; second < 256; ++second) {
      std::uint8_t entry = 200;
      if (isDigit(static_cast<unsigned char>(first))) {
        entry = isDigit(static_cast<unsigned char>(second))
                    ? static_cast<std::uint8_t>((first - '0') * 10 + second - '0')
                    : static_cast<std::uint8_t>(100 + first - '0');
      }
      table[first | second << 8] = entry;
    }
  }
  return table;
}();

// A leading byte's width as a sign: 1 for '+' and '-', else 0.
inline constexpr auto kSignWidth = [] {
  std::array<std::uint8_t, 256> table{};
  table['+'] = table['-'] = 1;
  return table;
}();

// How far past the byte that stops a number a scan may read: the reader
// keeps a NUL after its text and at least this many readable bytes after it.
inline constexpr std::size_t kScanReach = 1;

// The two bytes at `p` as kDigitPairs indexes them. As a full-width
// integer: the loops below then use it as loaded, with no moves to narrow
// and widen it again.
inline std::uint64_t digitPairEntry(const char* p) {
  std::uint16_t pair = 0;
  std::memcpy(&pair, p, sizeof pair);
  if constexpr (std::endian::native == std::endian::big) pair = static_cast<std::uint16_t>(pair >> 8 | pair << 8);
  return kDigitPairs[pair];
}

// Takes the run of digits at `p` into `value`, two bytes at a time. Past
// 19 digits the value wraps around and is not used; an exponent's value
// (kSaturates) stops growing once it passes 10^9, far outside any range.
// A loop whose branch the CPU predicts: a branchless scan of a whole run
// (eight bytes at once) ran 1.5 times slower here, each number waiting for
// the one before.
template <bool kSaturates = false, class Integer>
const char* takeDigits(const char* p, Integer& value) {
  constexpr Integer kSaturation = 1'000'000'000;
  for (;;) {
    const auto entry = static_cast<Integer>(digitPairEntry(p));
    const bool grows = !kSaturates || value < kSaturation;
    if (entry >= 100) {
      if (entry < 200) {
        if (grows) value = value * 10 + (entry - 100);
        ++p;
      }
      return p;
    }
    if (grows) value = value * 100 + entry;
    p += 2;
  }
}

// Scans the number that starts at `p`. The bytes must be followed, at the
// latest, by a byte that cannot continue a number (the reader keeps a NUL
// after its text) and then by kScanReach readable bytes, so no bound is
// checked here.
inline ScannedNumber scanNumber(const char* p) {
  // Signs come in no pattern: step over one without a branch.
  const char lead = *p;
  ScannedNumber n{p, false, lead == '-', 0, 0, 0};
  p += kSignWidth[static_cast<unsigned char>(lead)];
  std::uint64_t digits = 0;
  const char* const integer = p;
  p = takeDigits(p, digits);
  std::int64_t fractionDigits = 0;
  std::int64_t count = p - integer;
  if (*p == '.') {
    const char* const fraction = ++p;
    p = takeDigits(p, digits);
    fractionDigits = p - fraction;
    count += fractionDigits;
  }
  n.digits = digits;
  n.digitCount = count;
  n.exponent10 = -fractionDigits;
  if ((*p | 0x20) == 'e' && count > 0) {
    ++p;
    const bool negativeExponent = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    const char* const exponent = p;
    std::int64_t magnitude = 0;
    p = takeDigits<true>(p, magnitude);
    n.exponent10 += negativeExponent ? -magnitude : magnitude;
    n.end = p;
    n.complete = p != exponent;
    return n;
  }
  n.end = p;
  n.complete = count > 0;
  return n;
}

}  // namespace brondel
