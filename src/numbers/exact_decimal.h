// Conversion of short decimals whose result a single floating-point
// operation gives exactly, correctly rounded: digits x 10^e with at most
// 53 significant bits and |e| <= 22, where both operands are exact doubles.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace brondel {

inline constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                               1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The same powers, and then their negatives: a number's sign rides on the
// one operation. Rounding to nearest is symmetric, so the result is the
// negated rounding of the magnitude, and a zero takes the sign (-0).
inline constexpr auto kSignedPowersOfTen = [] {
  std::array<double, 46> powers{};
  for (std::size_t i = 0; i < 23; ++i) {
    powers[i] = kExactPowersOfTen[i];
    powers[23 + i] = -kExactPowersOfTen[i];
  }
  return powers;
}();

// Sets `out` to the correctly rounded binary64 of digits x 10^exponent10
// and returns true, or returns false when no single exact operation gives it.
inline bool exactDecimalToDouble(std::uint64_t digits, std::int64_t exponent10, bool negative, double& out) {
  // One test for both bounds: the exponent, shifted by 22, above 44 unsigned.
  if (digits > (std::uint64_t{1} << 53) || static_cast<std::uint64_t>(exponent10 + 22) > 44) {
    if (digits != 0) return false;
    exponent10 = 0;  // zero with any exponent is zero
  }
  const double* const powers = kSignedPowersOfTen.data() + (negative ? 23 : 0);
  const auto value = static_cast<double>(digits);
  out = exponent10 < 0 ? value / powers[-exponent10] : value * powers[exponent10];
  return true;
}

// The same for binary32, through the correctly rounded binary64. Rounding
// twice gives the correctly rounded binary32 unless the binary64 lies
// exactly halfway between two binary32 numbers (the exact value may then
// lie on either side); such values are left to the general parser.
inline bool exactDecimalToFloat(std::uint64_t digits, std::int64_t exponent10, bool negative, float& out) {
  // Every value the exact binary64 path gives, zero aside, lies between
  // 10^-22 and 2^53 x 10^22: well inside the normal binary32 range, so
  // no value met here is subnormal or overflows.
  static_assert(1e-22 > 0x1p-126 && 0x1p53 * 1e22 < 0x1.fffffep127);
  double wide = 0;
  if (!exactDecimalToDouble(digits, exponent10, negative, wide)) return false;
  // 52 - 23 = 29 fraction bits fall away; exactly 1 then 28 zeros is a tie.
  constexpr std::uint64_t kDropped = (std::uint64_t{1} << 29) - 1;
  if ((std::bit_cast<std::uint64_t>(wide) & kDropped) == (std::uint64_t{1} << 28)) return false;
  out = static_cast<float>(wide);
  return true;
}

}  // namespace brondel
