#include "numbers/decimal_assembler.h"

#include <fast_float/fast_float.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

#include "numbers/number_grammar.h"

namespace brondel {
namespace {

// Far beyond any exponent that still gives a finite non-zero value, and
// small enough that adding a digit count cannot overflow 64 bits.
constexpr std::int64_t kExponentCap = 100'000'000'000'000'000;  // 1e17
// The exponent of the canonical text: beyond it every mantissa of at most
// kMaxSignificantDigits digits overflows or underflows anyway.
constexpr std::int64_t kCanonicalExponentLimit = 100'000;

// The correctly rounded value of a canonical text "[-]0.DDD...e<E>"
// (first D not zero, or "0.0"), by fast_float's from_chars, which rounds
// any number of digits exactly. Releases of fast_float before 4.0 give an
// overflow as an infinity and an underflow as a zero; later ones also
// report result_out_of_range and may leave the value unset: then the
// exponent decides, since 0.D... x 10^E is out of range upwards exactly
// when E is positive.
template <class T>
Extracted<T> convertCanonical(const char* begin, const char* end, bool negative, std::int64_t exponent) {
  T value = std::numeric_limits<T>::quiet_NaN();
  fast_float::from_chars(begin, end, value);
  if (std::isnan(value)) value = exponent > 0 ? std::numeric_limits<T>::infinity() : T{0};
  return fromRoundedResult(negative ? -std::fabs(value) : std::fabs(value));
}

}  // namespace

bool DecimalAssembler::feed(char c) {
  const NumberPhase next = nextPhase(phase_, c);
  switch (next) {
    case NumberPhase::Stop: return false;
    case NumberPhase::Sign: negative_ = c == '-'; break;
    case NumberPhase::PointNoDigit:
    case NumberPhase::Integer:
    case NumberPhase::Fraction:
      if (c == '.') {
        hasPoint_ = true;
      } else {
        takeMantissaDigit(c);
      }
      break;
    case NumberPhase::ExponentSign: negativeExponent_ = c == '-'; break;
    case NumberPhase::Exponent: takeExponentDigit(c); break;
    case NumberPhase::Start:
    case NumberPhase::ExponentStart: break;
  }
  phase_ = next;
  return true;
}

std::size_t DecimalAssembler::feed(const char* begin, const char* end) {
  const char* p = begin;
  while (p != end && feed(*p)) ++p;
  return static_cast<std::size_t>(p - begin);
}

void DecimalAssembler::takeMantissaDigit(char digit) {
  if (significantCount_ == 0 && digit == '0') {
    // A leading zero: after the point it moves the first significant
    // digit one place further right; before it, it changes nothing.
    if (hasPoint_) --pointShift_;
    return;
  }
  if (significantCount_ < kMaxSignificantDigits) {
    digits_[significantCount_++] = digit;
  } else {
    sticky_ = sticky_ || digit != '0';
  }
  if (!hasPoint_) ++pointShift_;
}

void DecimalAssembler::takeExponentDigit(char digit) {
  if (exponent_ < kExponentCap) exponent_ = exponent_ * 10 + (digit - '0');
}

bool DecimalAssembler::complete() const { return isComplete(phase_); }

std::int64_t DecimalAssembler::canonicalExponent() const {
  const std::int64_t exponent = pointShift_ + (negativeExponent_ ? -exponent_ : exponent_);
  return std::clamp(exponent, -kCanonicalExponentLimit, kCanonicalExponentLimit);
}

std::size_t DecimalAssembler::canonicalText(char* text, std::size_t capacity) const {
  std::size_t n = 0;
  if (negative_) text[n++] = '-';
  text[n++] = '0';
  text[n++] = '.';
  if (significantCount_ == 0) {
    text[n++] = '0';
    text[n] = '\0';
    return n;
  }
  for (std::size_t i = 0; i < significantCount_; ++i) text[n++] = digits_[i];
  // One non-zero digit past the kept ones stands for the whole dropped
  // tail: it lies strictly between the same two rounding boundaries.
  if (sticky_) text[n++] = '1';
  const int written = std::snprintf(text + n, capacity - n, "e%lld", static_cast<long long>(canonicalExponent()));
  return n + static_cast<std::size_t>(written);
}

template <class T>
Extracted<T> DecimalAssembler::convert() const {
  if (!complete()) return {T{0}, false};
  std::array<char, kMaxSignificantDigits + 32> text{};
  const std::size_t size = canonicalText(text.data(), text.size());
  return convertCanonical<T>(text.data(), text.data() + size, negative_, canonicalExponent());
}

Extracted<float> DecimalAssembler::toFloat() const { return convert<float>(); }

Extracted<double> DecimalAssembler::toDouble() const { return convert<double>(); }

}  // namespace brondel
