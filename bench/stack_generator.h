// Seeded generator of realistic ASCII stacks, for the benchmark and the
// large-file checks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace brondel::bench {

// Styles whose every value has one shape (a branch predictor learns
// them), and styles whose shape changes from one value to the next at
// random, as anything written with %g or as a shortest round trip does.
enum class ValueStyle {
  Mixed,        // a third each like 6715.302078, 1.0696138e-01 and -27996, in turn
  Integers,     // like -27996
  Long,         // 17 significant digits, like -3.1415926535897931e+02
  Fixed,        // like -4386.129037
  Scientific,   // like 1.0696138e-01
  G,            // %g of magnitudes 10^-6 to 10^3, like -0.00308666 881.778 -8.19652e-05
  Shortest32,   // binary32 values' shortest round trip, 10^-3 to 10^3, like -133.22832 6.9127645 -5
  Shortest64,   // binary64 values' shortest round trip, 16 decades, like -0.0004512338719030912
  RandomMixed,  // fixed, scientific or integer, picked at random
  Wide,         // columns 30 wide, like %30.4f of values below 10: 24 spaces, then 5.1234
};

// Parses a style's name ("mixed", "integers", "long", "fixed",
// "scientific", "g", "shortest32", "shortest64", "random-mixed", "wide"); false for
// anything else.
bool parseValueStyle(std::string_view name, ValueStyle& style);

// Writes a stack of twelve header entries and `values` values, eight to a
// line, to `out`. Returns the bytes written, or -1 on a write error.
std::int64_t writeStack(std::FILE* out, std::uint64_t values, ValueStyle style, std::uint64_t seed);

// The same into the file at `path`, with the benchmarks' seed; false when
// the file cannot be written.
bool writeStackFile(const char* path, std::uint64_t values, ValueStyle style);

}  // namespace brondel::bench
