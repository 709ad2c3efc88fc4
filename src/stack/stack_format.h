// The two forms of a stack: the constants both sides of the conversion share.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace brondel {

// Number of keyword/number entries that open every ASCII stack; the binary
// stack starts with the same count of numbers.
inline constexpr int kHeaderEntries = 12;

// The precision of every number in a binary stack.
enum class Format { Single, Double };

// Byte width of every number in a binary stack of the given format.
constexpr std::size_t valueWidth(Format format) { return format == Format::Single ? 4 : 8; }

// Stores the IEEE 754 bytes of `value` as a binary stack holds them:
// least significant first.
template <class T>
void storeLittleEndian(char* to, T value) {
  static_assert(std::is_same_v<T, float> || std::is_same_v<T, double>);
  std::memcpy(to, &value, sizeof value);
  if constexpr (std::endian::native == std::endian::big) std::reverse(to, to + sizeof value);
}

// Name of the format as the user sees it ("single", "double").
constexpr const char* formatName(Format format) { return format == Format::Single ? "single" : "double"; }

}  // namespace brondel
