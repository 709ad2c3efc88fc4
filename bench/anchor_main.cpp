// brondel-anchor: what the best general-purpose parser does with a stack's
// text, for the benchmark to hold brondel against on one core. Built with
// every instruction set of the CPU it is built on (-march=native): the
// anchor at its best, never shipped.
// Usage: brondel-anchor STACK -f:s|-f:d SECONDS_FILE
#include <fast_float/fast_float.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

#include "numbers/char_class.h"

namespace {

using Clock = std::chrono::steady_clock;

// The anchor for one core: fast_float's from_chars over the stack's text
// in memory, the white space between numbers skipped by a plain loop (a
// header keyword, which does not parse, skipped as a word). No I/O, no
// output: what the best general-purpose parser does with the same text.
template <class T>
double anchorSeconds(const std::string& text) {
  const auto start = Clock::now();
  const char* p = text.data();
  const char* const end = p + text.size();
  T sum = 0;
  while (p != end) {
    while (p != end && brondel::isSpaceByte(*p)) ++p;
    if (p == end) break;
    T value{};
    const auto parsed = fast_float::from_chars(p, end, value);
    if (parsed.ec != std::errc()) {
      while (p != end && !brondel::isSpaceByte(*p)) ++p;
      continue;
    }
    sum += value;
    p = parsed.ptr;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  volatile T sink = sum;
  (void)sink;
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: brondel-anchor STACK -f:s|-f:d SECONDS_FILE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string_view option = argv[2];
  const double seconds = option == "-f:s" ? anchorSeconds<float>(text) : anchorSeconds<double>(text);
  std::FILE* out = std::fopen(argv[3], "w");
  if (out == nullptr) return 1;
  std::fprintf(out, "%.9f\n", seconds);
  return std::fclose(out) == 0 ? 0 : 1;
}
