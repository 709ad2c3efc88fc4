/*
 * Generates a benchmark stack text: twelve "name number" header lines, then the requested count of
 * values, eight to a line, each written in the shape its style selects. ValueWriter owns one
 * seeded mt19937_64, so the same seed, style and count always give the same text. writeStack
 * builds the text in a string and hands it to the FILE whenever it passes 1 MiB. writeStackFile
 * opens the file, writes with seed 42 and closes it.
 */
#include "stack_generator.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <utility>

namespace brondel::bench {
namespace {

class ValueWriter {
 public:
  ValueWriter(ValueStyle style, std::uint64_t seed) : style_(style), random_(seed) {}

  // Appends one value's text to `line`.
  void append(std::string& line, std::uint64_t index) {
    char text[64];
    char* const last = text + sizeof text;
    // Each call draws r first, so every kind uses one draw for sign and size. Kinds that use
    // decade draw a second value for the exponent, and RandomMixed draws another inside kindOf;
    // these extra draws shift the sequence for every later value.
    const std::uint64_t r = random_();
    char* end = text;
    switch (kindOf(index)) {
      case Kind::Fixed:  // 6715.302078
        end = std::to_chars(text, last, uniform(r) * 10000.0, std::chars_format::fixed, 6).ptr;
        break;
      case Kind::Scientific:  // 1.0696138e-01
        // random_() % 11 gives k in 0..10, so decade spans 10^-5 to 10^5.
        end = std::to_chars(text, last, uniform(r) * decade(random_() % 11, 5), std::chars_format::scientific, 7).ptr;
        break;
      case Kind::Integer:  // -27996
        // r % 199999 lies in 0..199998, so after subtracting 99999 the result spans -99999 to
        // 99999.
        end = std::to_chars(text, last, static_cast<long>(r % 199999) - 99999).ptr;
        break;
      case Kind::Long:  // -3.1415926535897931e+02
        end = std::to_chars(text, last, uniform(r) * decade(random_() % 41, 20), std::chars_format::scientific, 16).ptr;
        break;
      case Kind::G:  // -0.00308666, 881.778, -8.19652e-05
        end = text + std::snprintf(text, sizeof text, "%g", uniform(r) * decade(random_() % 10, 6));
        break;
      case Kind::Shortest32:  // -133.22832, 6.9127645, -5
        end = std::to_chars(text, last, static_cast<float>(uniform(r) * decade(random_() % 7, 3))).ptr;
        break;
      case Kind::Shortest64:  // -0.0004512338719030912
        end = std::to_chars(text, last, uniform(r) * decade(random_() % 16, 8)).ptr;
        break;
      case Kind::Wide:  // 24 spaces, then 5.1234
        // uniform(r) + 1 lies in [0, 2), so the value lies in [0, 10) and %30.4f left-pads it to
        // 30 characters.
        end = text + std::snprintf(text, sizeof text, "%30.4f", (uniform(r) + 1) * 5);
        break;
    }
    line.append(text, end);
  }

 private:
  enum class Kind { Fixed, Scientific, Integer, Long, G, Shortest32, Shortest64, Wide };

  Kind kindOf(std::uint64_t index) {
    static constexpr Kind kMixed[] = {Kind::Fixed, Kind::Scientific, Kind::Integer};
    switch (style_) {
      case ValueStyle::Integers: return Kind::Integer;
      case ValueStyle::Long: return Kind::Long;
      case ValueStyle::Fixed: return Kind::Fixed;
      case ValueStyle::Scientific: return Kind::Scientific;
      case ValueStyle::G: return Kind::G;
      case ValueStyle::Shortest32: return Kind::Shortest32;
      case ValueStyle::Shortest64: return Kind::Shortest64;
      case ValueStyle::RandomMixed: return kMixed[random_() % 3];
      case ValueStyle::Wide: return Kind::Wide;
      case ValueStyle::Mixed: break;
    }
    // Mixed cycles by index: values 0, 1 and 2 are Fixed, Scientific and Integer, and value 3 is
    // Fixed again.
    return kMixed[index % 3];
  }

  // 10^(k - offset).
  static double decade(std::uint64_t k, int offset) { return std::pow(10.0, static_cast<double>(k) - offset); }

  // A value in (-1, 1) from 53 random bits.
  static double uniform(std::uint64_t r) { return static_cast<double>(r >> 11) * 0x1p-52 - 1.0; }

  ValueStyle style_;
  std::mt19937_64 random_;
};

}  // namespace

// A linear, exact, case-sensitive match against the table; on false, `style` is left unchanged.
bool parseValueStyle(std::string_view name, ValueStyle& style) {
  static constexpr std::pair<std::string_view, ValueStyle> kNames[] = {
      {"mixed", ValueStyle::Mixed},
      {"integers", ValueStyle::Integers},
      {"long", ValueStyle::Long},
      {"fixed", ValueStyle::Fixed},
      {"scientific", ValueStyle::Scientific},
      {"g", ValueStyle::G},
      {"shortest32", ValueStyle::Shortest32},
      {"shortest64", ValueStyle::Shortest64},
      {"random-mixed", ValueStyle::RandomMixed},
      {"wide", ValueStyle::Wide},
  };
  for (const auto& [known, value] : kNames) {
    if (name == known) {
      style = value;
      return true;
    }
  }
  return false;
}

std::int64_t writeStack(std::FILE* out, std::uint64_t values, ValueStyle style, std::uint64_t seed) {
  static constexpr const char* kKeywords[] = {"ns", "nr", "nt", "dt",  "dx",  "dy",
                                              "x0", "y0", "z0", "nsx", "nsy", "ntr"};
  std::string chunk;
  // Header values step by 7 from 100, so "ns 100" through "ntr 177".
  for (int k = 0; k < 12; ++k) chunk += std::string(kKeywords[k]) + " " + std::to_string(100 + k * 7) + "\n";
  ValueWriter writer(style, seed);
  std::int64_t written = 0;
  for (std::uint64_t i = 0; i < values; ++i) {
    writer.append(chunk, i);
    // A newline follows every eighth value (i = 7, 15, ...) and the last one; for example, 10
    // values give a line of 8 and a line of 2.
    chunk += (i % 8 == 7 || i + 1 == values) ? '\n' : ' ';
    // Flushing at 1 << 20 bytes keeps memory near 1 MiB however many values are asked for.
    if (chunk.size() >= (1U << 20)) {
      if (std::fwrite(chunk.data(), 1, chunk.size(), out) != chunk.size()) return -1;
      written += static_cast<std::int64_t>(chunk.size());
      chunk.clear();
    }
  }
  // Also runs when values is 0, so the header alone is written.
  if (std::fwrite(chunk.data(), 1, chunk.size(), out) != chunk.size()) return -1;
  written += static_cast<std::int64_t>(chunk.size());
  return std::fflush(out) == 0 ? written : -1;
}

bool writeStackFile(const char* path, std::uint64_t values, ValueStyle style) {
  std::FILE* out = std::fopen(path, "wb");
  if (out == nullptr) return false;
  const bool written = writeStack(out, values, style, 42) >= 0;
  // fclose runs even after a failed write, so the file is always closed; true needs both the write
  // and the close to succeed.
  return std::fclose(out) == 0 && written;
}

}  // namespace brondel::bench
