// A file name as a one-line message shows it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brondel {

// The length of the UTF-8 sequence of a printable character at the start
// of `bytes`: 1 for a printable ASCII byte or space, 2 to 4 for a
// well-formed sequence of any other character but a C1 control (U+0080 to
// U+009F); 0 for a control byte, and for a byte that begins no well-formed
// sequence (a lone surrogate's three bytes, as a Windows name may hold,
// included).
inline std::size_t printableSequence(std::string_view bytes) {
  const auto at = [&bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = at(0);
  if (lead < 0x80) return lead >= 0x20 && lead != 0x7F ? 1 : 0;
  std::size_t length = 0;
  unsigned char low = 0x80;  // the second byte's range
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    if (lead == 0xC2) low = 0xA0;  // not a C1 control
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // not overlong
    if (lead == 0xED) high = 0x9F;  // not a surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // not overlong
    if (lead == 0xF4) high = 0x8F;  // not past U+10FFFF
  } else {
    return 0;
  }
  if (bytes.size() < length || at(1) < low || at(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (at(i) < 0x80 || at(i) > 0xBF) return 0;
  }
  return length;
}

// Hands `put` the name in pieces as a message shows it: each printable
// character as it is, spaces and UTF-8 included; every other byte as
// \xHH, so that a name holding a line feed or an escape sequence can
// neither break the message's line nor drive the terminal, and the message
// stays valid UTF-8. Allocates nothing.
template <class Put>
void showName(std::string_view name, Put&& put) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  while (!name.empty()) {
    const std::size_t printable = printableSequence(name);
    if (printable > 0) {
      put(name.substr(0, printable));
      name.remove_prefix(printable);
      continue;
    }
    const auto byte = static_cast<unsigned char>(name.front());
    const char spelling[4] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
    put(std::string_view(spelling, sizeof spelling));
    name.remove_prefix(1);
  }
}

inline std::string shownName(std::string_view name) {
  std::string shown;
  shown.reserve(name.size());
  showName(name, [&shown](std::string_view piece) { shown += piece; });
  return shown;
}

}  // namespace brondel
