// From a number the grammar took to its value in one precision: the one
// place that decides which algorithm converts it.
#pragma once

#include <fast_float/fast_float.h>

#include <cmath>
#include <limits>

#include "numbers/decimal_assembler.h"
#include "numbers/exact_decimal.h"
#include "numbers/extracted.h"
#include "numbers/number_grammar.h"
#include "numbers/short_decimal.h"

namespace brondel {

inline bool exactDecimal(const ScannedNumber& n, float& out) {
  return exactDecimalToFloat(n.digits, n.exponent10, n.negative, out);
}
inline bool exactDecimal(const ScannedNumber& n, double& out) {
  return exactDecimalToDouble(n.digits, n.exponent10, n.negative, out);
}

// True, with `out` set, for the common number: short enough to be exact
// in one floating-point operation.
template <class T>
bool convertExactly(const ScannedNumber& n, T& out) {
  return n.complete && n.digitCount <= kMaxExactDigits && exactDecimal(n, out);
}

// Converts any other number scanNumber() took, lying whole in memory from
// `begin`: from its digits when they are few, else from its text. Both
// round correctly and give infinity on overflow, which a stream reading
// reports as a failure. Text the grammar took but that is no number
// ("1e", ".") fails and stores 0.
template <class T>
[[gnu::noinline]] Extracted<T> convertInGeneral(const char* begin, ScannedNumber n) {
  if (!n.complete) return {T{0}, false};
  T value{};
  if (n.digitCount <= kMaxExactDigits && roundShortDecimal(n.digits, n.exponent10, n.negative, value)) {
    return fromRoundedResult(value);
  }
  // fast_float reads every complete number of the grammar but a leading '+'.
  // Releases before 4.0 give an overflow as an infinity and an underflow as
  // a zero with no error; later ones report result_out_of_range too, and
  // may leave the value as it was. So the value decides, and one that was
  // left unset is read again by the assembler, which needs no library.
  const char* const text = *begin == '+' ? begin + 1 : begin;
  value = std::numeric_limits<T>::quiet_NaN();
  const auto parsed = fast_float::from_chars(text, n.end, value);
  if (parsed.ptr == n.end && !std::isnan(value)) return fromRoundedResult(value);
  DecimalAssembler assembler;
  assembler.feed(begin, n.end);
  return assembler.to<T>();
}

// Sets `value` to the number scanNumber() took at `begin` and returns true
// for a valid number; for an invalid one returns false with `value` set to
// what a failed reading stores. The common number takes the first branch.
template <class T>
bool convertNumber(const char* begin, const ScannedNumber& n, T& value) {
  if (convertExactly(n, value)) return true;
  const Extracted<T> general = convertInGeneral<T>(begin, n);
  value = general.value;
  return general.ok;
}

}  // namespace brondel
