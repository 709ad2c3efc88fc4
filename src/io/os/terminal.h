// The one line a long run draws on the terminal (or console) of standard error.
#pragma once

#include <cstddef>
#include <string_view>

namespace brondel::io::os {

// The terminal's width in columns; 80 when it does not say.
std::size_t terminalColumns();

// Draws `line` over the current line, what stood to its right cleared.
void drawStatusLine(std::string_view line);
// Erases the line; safe in a signal handler.
void eraseStatusLine();

}  // namespace brondel::io::os
