// The status line under POSIX: ANSI sequences on the terminal of descriptor 2.
#include "io/os/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

namespace brondel::io::os {
namespace {

constexpr char kEraseLine[] = "\r\x1B[K";

void writeToTerminal(const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(STDERR_FILENO, data + done, size - done);
    if (n <= 0) return;  // a terminal that takes nothing gets nothing more
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::size_t terminalColumns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

void drawStatusLine(std::string_view line) {
  std::string text = "\r";
  text += line;
  text += "\x1B[K";  // to the end of the line
  writeToTerminal(text.data(), text.size());
}

void eraseStatusLine() { writeToTerminal(kEraseLine, sizeof kEraseLine - 1); }

}  // namespace brondel::io::os
