/*
 * Converts text between Windows' UTF-16 wide strings and the program's UTF-8. utf8FromWide joins
 * surrogate pairs into code points and encodes each one with appendUtf8. wideFromUtf8 goes the
 * other way: it decodes one code point at a time with nextCodePoint and splits it back into units
 * with toUtf16. Invalid UTF-8 costs exactly one byte and yields U+FFFD.
 */
#include "io/os/win32/unicode.h"

namespace brondel::io::os {
namespace {

// Picks 1 to 4 bytes by the code point's range; e.g. U+00E9 becomes 0xC0|3 = 0xC3, then 0x80|0x29
// = 0xA9.
void appendUtf8(char32_t point, std::string& out) {
  if (point < 0x80) {
    out += static_cast<char>(point);
  } else if (point < 0x800) {
    out += static_cast<char>(0xC0 | (point >> 6));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    out += static_cast<char>(0xE0 | (point >> 12));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (point >> 18));
    out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  }
}

bool isHigh(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLow(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string utf8FromWide(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    // Going through char16_t reads each wchar_t as an unsigned 16-bit unit.
    char32_t unit = static_cast<char16_t>(wide[i]);
    if (isHigh(unit) && i + 1 < wide.size() && isLow(static_cast<char16_t>(wide[i + 1]))) {
      // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (static_cast<char16_t>(wide[++i]) - 0xDC00);
    }
    appendUtf8(unit, out);  // a lone surrogate as its three bytes
  }
  return out;
}

char32_t nextCodePoint(std::string_view utf8, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(utf8[i]); };
  const unsigned char first = byte(at);
  std::size_t length = 1;
  char32_t point = first;
  char32_t least = 0;
  // Leads C0, C1 and F5 to FF fall to the U+FFFD branch, since they only begin overlong or
  // above-U+10FFFF sequences.
  if (first >= 0xF0 && first <= 0xF4) {
    length = 4, point = first & 0x07, least = 0x10000;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3, point = first & 0x0F, least = 0x800;
  } else if (first >= 0xC2 && first <= 0xDF) {
    length = 2, point = first & 0x1F, least = 0x80;
  } else if (first >= 0x80) {
    ++at;
    return 0xFFFD;
  }
  // A sequence cut off by the end gives U+FFFD for its lead byte alone, and decoding goes on with
  // the next byte.
  if (at + length > utf8.size()) {
    ++at;
    return length == 1 ? point : 0xFFFD;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      ++at;
      return 0xFFFD;
    }
    point = (point << 6) | (byte(at + i) & 0x3F);
  }
  // `least` rejects overlong forms: E0 80 80 decodes to 0, which is below 0x800.
  if (point < least || point > 0x10FFFF) {
    ++at;
    return 0xFFFD;
  }
  at += length;
  return point;  // surrogates (WTF-8) come back as the unit they spell
}

std::size_t toUtf16(char32_t point, wchar_t (&units)[2]) {
  if (point < 0x10000) {
    units[0] = static_cast<wchar_t>(point);
    return 1;
  }
  // Example: 0x1F600 minus 0x10000 is 0xF600, which gives D800+0x3D and DC00+0x200.
  point -= 0x10000;
  units[0] = static_cast<wchar_t>(0xD800 + (point >> 10));
  units[1] = static_cast<wchar_t>(0xDC00 + (point & 0x3FF));
  return 2;
}

std::wstring wideFromUtf8(std::string_view utf8) {
  std::wstring wide;
  wide.reserve(utf8.size());
  // nextCodePoint advances `at` by at least one byte, so the loop always ends.
  for (std::size_t at = 0; at < utf8.size();) {
    wchar_t units[2];
    wide.append(units, toUtf16(nextCodePoint(utf8, at), units));
  }
  return wide;
}

}  // namespace brondel::io::os
