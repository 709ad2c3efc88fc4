// The status line under Windows: drawn on the console of standard error
// with carriage returns and spaces, which every console understands.
#include "io/os/terminal.h"

#include <windows.h>

#include <algorithm>

#include "io/os/win32/console.h"

namespace brondel::io::os {
namespace {

HANDLE errorHandle() { return ::GetStdHandle(STD_ERROR_HANDLE); }

// Spaces from the cursor to one column short of the line's end.
void blankTo(std::size_t from, std::size_t columns) {
  static constexpr char kSpaces[] = "                                                                ";
  for (std::size_t left = columns > from + 1 ? columns - 1 - from : 0; left > 0;) {
    const std::size_t n = std::min(left, sizeof kSpaces - 1);
    writeText(errorHandle(), {kSpaces, n});
    left -= n;
  }
}

}  // namespace

std::size_t terminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(errorHandle(), &info) != 0 && info.srWindow.Right > info.srWindow.Left) {
    return static_cast<std::size_t>(info.srWindow.Right) - static_cast<std::size_t>(info.srWindow.Left) + 1;
  }
  return 80;
}

void drawStatusLine(std::string_view line) {
  writeText(errorHandle(), "\r");
  writeText(errorHandle(), line);
  blankTo(line.size(), terminalColumns());
}

void eraseStatusLine() {
  writeText(errorHandle(), "\r");
  blankTo(0, terminalColumns());
  writeText(errorHandle(), "\r");
}

}  // namespace brondel::io::os
