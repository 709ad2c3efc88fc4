#include "io/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

namespace brondel::io {
namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Opens /dev/null until it lands on `fd`, the lowest free number.
void occupy(int fd) {
  const int null = ::open("/dev/null", O_RDWR);
  if (null >= 0 && null != fd) ::close(null);
}

}  // namespace

StandardDescriptors reserveStandardDescriptors() {
  StandardDescriptors found{isOpen(0), isOpen(1), isOpen(2), false};
  found.errorIsTerminal = found.errorOpen && ::isatty(2) == 1;
  // In order: the lowest free number is the one open() returns.
  if (!found.inputOpen) occupy(0);
  if (!found.outputOpen) occupy(1);
  if (!found.errorOpen) occupy(2);
  return found;
}

}  // namespace brondel::io
