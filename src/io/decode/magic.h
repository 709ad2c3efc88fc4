// The magic bytes a compressed member begins with, and how a format's are
// compared with the bytes an input begins with.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace brondel::io {

// The most leading bytes a magic holds.
inline constexpr std::size_t kLongestMagic = 10;

// One byte of a magic: any value from `low` to `high`.
struct MagicByte {
  unsigned char low = 0;
  unsigned char high = 0;
  constexpr MagicByte() = default;
  constexpr MagicByte(unsigned char exact) : low(exact), high(exact) {}  // NOLINT: a byte stands for itself
  constexpr MagicByte(unsigned char from, unsigned char to) : low(from), high(to) {}
  constexpr bool matches(char c) const {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= low && byte <= high;
  }
};

struct Magic {
  std::array<MagicByte, kLongestMagic> bytes;
  std::size_t size = 0;
};

enum class MagicMatch { Whole, Prefix, None };

// Whether `leading` holds all of `magic` or, being shorter, its beginning.
constexpr MagicMatch compareWithMagic(const Magic& magic, std::string_view leading) {
  const std::size_t n = std::min(magic.size, leading.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (!magic.bytes[i].matches(leading[i])) return MagicMatch::None;
  }
  return n == magic.size ? MagicMatch::Whole : MagicMatch::Prefix;
}

}  // namespace brondel::io
