#include "io/os/win32/console.h"

#include <windows.h>

#include "io/os/win32/unicode.h"

namespace brondel::io::os {
namespace {

void writeBytes(NativeFile file, std::string_view text) {
  while (!text.empty()) {
    DWORD done = 0;
    if (::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &done, nullptr) == 0 || done == 0) return;
    text.remove_prefix(done);
  }
}

// A UTF-8 sequence cut by the caller's buffer is finished by the next call
// only in the bytes written; the console shows it as U+FFFD, which is as
// far as a message needs to go.
void writeCharacters(NativeFile file, std::string_view text) {
  wchar_t units[256];
  std::size_t count = 0;
  const auto flush = [&] {
    DWORD done = 0;
    if (count > 0) ::WriteConsoleW(file, units, static_cast<DWORD>(count), &done, nullptr);
    count = 0;
  };
  for (std::size_t at = 0; at < text.size();) {
    wchar_t point[2];
    const std::size_t n = toUtf16(nextCodePoint(text, at), point);
    if (count + n > std::size(units)) flush();
    for (std::size_t i = 0; i < n; ++i) units[count++] = point[i];
  }
  flush();
}

}  // namespace

bool isConsole(NativeFile file) {
  DWORD mode = 0;
  return ::GetConsoleMode(file, &mode) != 0;
}

void writeText(NativeFile file, std::string_view text) {
  if (file == nullptr || file == INVALID_HANDLE_VALUE) return;
  if (isConsole(file)) {
    writeCharacters(file, text);
  } else {
    writeBytes(file, text);
  }
}

}  // namespace brondel::io::os
