// The standard streams under POSIX: descriptors 0, 1 and 2.
#include "io/os/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <iostream>

namespace brondel::io::os {
namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Opens /dev/null until it lands on `fd`, the lowest free number.
void occupy(int fd) {
  const int null = ::open("/dev/null", O_RDWR);
  if (null >= 0 && null != fd) ::close(null);
}

}  // namespace

StandardStreams reserveStandardStreams() {
  StandardStreams found{isOpen(0), isOpen(1), isOpen(2), false};
  found.errorIsTerminal = found.errorOpen && ::isatty(2) == 1;
  // In order: the lowest free number is the one open() returns.
  if (!found.inputOpen) occupy(0);
  if (!found.outputOpen) occupy(1);
  if (!found.errorOpen) occupy(2);
  return found;
}

NativeFile standardInput() { return STDIN_FILENO; }
NativeFile standardOutput() { return STDOUT_FILENO; }

std::ostream& messageStream() { return std::cerr; }
std::ostream& textStream() { return std::cout; }

void writeStandardError(std::string_view text) {
  [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
}

std::vector<std::string> programArguments(int argc, char** argv) { return {argv, argv + argc}; }

}  // namespace brondel::io::os
