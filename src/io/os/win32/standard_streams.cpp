// The standard streams under Windows: the process's standard handles.
#include "io/os/standard_streams.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <array>
#include <streambuf>

#include "io/os/win32/console.h"
#include "io/os/win32/unicode.h"

namespace brondel::io::os {
namespace {

bool isOpen(DWORD which) {
  const HANDLE handle = ::GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  ::SetLastError(NO_ERROR);
  const DWORD type = ::GetFileType(handle);
  if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) return false;
  if (type != FILE_TYPE_DISK) return true;
  // A file takes a transfer of no bytes at once, changing nothing; a
  // stream closed before the start (wine gives its place a handle of the
  // disk type that takes none) refuses it.
  DWORD done = 0;
  char byte = 0;
  return which == STD_INPUT_HANDLE ? ::ReadFile(handle, &byte, 0, &done, nullptr) != 0
                                   : ::WriteFile(handle, &byte, 0, &done, nullptr) != 0;
}

// Puts the null device where a standard stream is missing.
void occupy(DWORD which) {
  const HANDLE null = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  if (null != INVALID_HANDLE_VALUE) ::SetStdHandle(which, null);
}

// A stream buffer that hands its text to writeText() on each flush.
class StandardBuffer final : public std::streambuf {
 public:
  explicit StandardBuffer(DWORD which) : which_(which) { setp(buffer_.data(), buffer_.data() + buffer_.size()); }

 protected:
  int_type overflow(int_type c) override {
    sync();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override {
    writeText(::GetStdHandle(which_), {pbase(), static_cast<std::size_t>(pptr() - pbase())});
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return 0;
  }

 private:
  DWORD which_;
  std::array<char, 1024> buffer_{};
};

}  // namespace

StandardStreams reserveStandardStreams() {
  StandardStreams found{isOpen(STD_INPUT_HANDLE), isOpen(STD_OUTPUT_HANDLE), isOpen(STD_ERROR_HANDLE), false};
  found.errorIsTerminal = found.errorOpen && isConsole(::GetStdHandle(STD_ERROR_HANDLE));
  if (!found.inputOpen) occupy(STD_INPUT_HANDLE);
  if (!found.outputOpen) occupy(STD_OUTPUT_HANDLE);
  if (!found.errorOpen) occupy(STD_ERROR_HANDLE);
  return found;
}

NativeFile standardInput() { return ::GetStdHandle(STD_INPUT_HANDLE); }
NativeFile standardOutput() { return ::GetStdHandle(STD_OUTPUT_HANDLE); }

std::ostream& messageStream() {
  static StandardBuffer buffer(STD_ERROR_HANDLE);
  static std::ostream stream(&buffer);
  return stream;
}

std::ostream& textStream() {
  static StandardBuffer buffer(STD_OUTPUT_HANDLE);
  static std::ostream stream(&buffer);
  return stream;
}

void writeStandardError(std::string_view text) { writeText(::GetStdHandle(STD_ERROR_HANDLE), text); }

// The command line as Windows holds it, in UTF-16: a name outside the ANSI
// code page arrives whole, and no wildcard is expanded.
std::vector<std::string> programArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return {argv, argv + argc};
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) arguments.push_back(utf8FromWide(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

}  // namespace brondel::io::os
