// A file name as a one-line message shows it.
#pragma once

#include <string>
#include <string_view>

namespace brondel {

// One byte of a name as shown: a control byte (0x00-0x1F, 0x7F) as \xHH,
// spelt into `spelling`, so that a name holding a line feed or an escape
// sequence can neither break the message's line nor drive the terminal;
// every other byte, spaces and UTF-8 included, as it is. Allocates nothing.
inline std::string_view shownByte(const char& c, char (&spelling)[4]) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte != 0x7F) return {&c, 1};
  static constexpr char kHex[] = "0123456789ABCDEF";
  spelling[0] = '\\';
  spelling[1] = 'x';
  spelling[2] = kHex[byte >> 4];
  spelling[3] = kHex[byte & 0xF];
  return {spelling, sizeof spelling};
}

// The name with each byte as shownByte() shows it.
inline std::string shownName(std::string_view name) {
  std::string shown;
  shown.reserve(name.size());
  char spelling[4];
  for (const char& c : name) shown += shownByte(c, spelling);
  return shown;
}

}  // namespace brondel
