// A file name as a one-line message shows it.
#pragma once

#include <string>
#include <string_view>

namespace brondel {

// The name with each control byte (0x00-0x1F, 0x7F) as \xHH, so that a
// name holding a line feed or an escape sequence can neither break the
// message's line nor drive the terminal; every other byte, spaces and
// UTF-8 included, stands as it is.
inline std::string shownName(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string shown;
  shown.reserve(name.size());
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0xF];
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace brondel
