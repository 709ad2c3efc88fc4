// Decoding of the optional third argument into the output format.
#pragma once

#include <optional>
#include <string_view>

#include "stack/stack_format.h"

namespace brondel {

// The output format an option asks for: a binary stack's precision, or
// none for text, which this program does not write.
using FormatOption = std::optional<Format>;
inline constexpr FormatOption kTextFormat = std::nullopt;

// No option, or one without "-f:", means Double. Otherwise the first
// character after the option's first colon decides: 's' Single, 'd'
// Double, anything else (or nothing) text.
FormatOption decodeFormatOption(std::optional<std::string_view> option);

}  // namespace brondel
