// Names between the program's UTF-8 and Windows' UTF-16. A name Windows
// holds may carry a lone surrogate, which no UTF-8 spells: such a unit is
// carried as the three bytes it would have (WTF-8), so that every name
// given on the command line opens again exactly.
#pragma once

#include <string>
#include <string_view>

namespace brondel::io::os {

std::string utf8FromWide(std::wstring_view wide);
std::wstring wideFromUtf8(std::string_view utf8);

// Decodes the next code point of `utf8` from `at` (advanced past it): a
// byte that starts no valid sequence stands for itself as U+FFFD.
char32_t nextCodePoint(std::string_view utf8, std::size_t& at);

// The UTF-16 units of `point` into `units` (two for a point past U+FFFF); returns how many.
std::size_t toUtf16(char32_t point, wchar_t (&units)[2]);

}  // namespace brondel::io::os
