// Correct rounding of a decimal of at most 19 digits, given as its digits
// and power of ten, without looking at its text again: fast_float's
// 128-bit product algorithm, which settles nearly every such number.
//
// The one place that calls fast_float's internal steps (compute_float and
// to_float): Debian 12's libfast-float-dev 3.9 has no public entry point
// for digits and a power of ten. fast_float 8.1 and later have one,
// fast_float::integer_times_pow10<T>(digits, exponent10); with such a
// release this function becomes a call of it (and a sign flip).
#pragma once

#include <fast_float/fast_float.h>

#include <cstdint>

namespace brondel {

// Sets `out` to the correctly rounded value of digits x 10^exponent10 (an
// infinity when it overflows) and returns true, or returns false in the
// rare case that needs the digits' text.
template <class T>
bool roundShortDecimal(std::uint64_t digits, std::int64_t exponent10, bool negative, T& out) {
  const fast_float::adjusted_mantissa am = fast_float::compute_float<fast_float::binary_format<T>>(exponent10, digits);
  if (am.power2 < 0) return false;
  fast_float::to_float(negative, am, out);
  return true;
}

}  // namespace brondel
