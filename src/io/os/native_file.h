// The one seam between brondel and the operating system: a file as the
// system knows it, and the transfers on it. Everything under io/os/ is
// implemented twice, in posix/ and win32/; nothing above io/os/ knows which
// system it runs on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <system_error>
#include <utility>

namespace brondel::io::os {

#ifdef _WIN32
using NativeFile = void*;  // a HANDLE
// INVALID_HANDLE_VALUE, which is this very cast.
inline NativeFile noFile() {
  return reinterpret_cast<void*>(static_cast<std::intptr_t>(-1));  // NOLINT(performance-no-int-to-ptr)
}
#else
using NativeFile = int;  // a file descriptor
constexpr NativeFile noFile() { return -1; }
#endif

// What one transfer moved, or why it failed. An interrupted system call
// is retried inside, so an error here is a real one.
struct Transfer {
  std::size_t bytes = 0;
  std::error_code error;
};

// One read of up to `capacity` bytes; 0 bytes and no error at the end of
// the input (a pipe whose writer closed included).
Transfer readFile(NativeFile file, char* buffer, std::size_t capacity);
// One write; it may move fewer bytes than asked.
Transfer writeFile(NativeFile file, const char* data, std::size_t size);
// Closes the file; its failure can mean the last bytes written were lost.
std::error_code closeFile(NativeFile file);

// Ownership of a NativeFile.
class File {
 public:
  File() = default;
  explicit File(NativeFile file) : file_(file) {}
  File(File&& other) noexcept : file_(std::exchange(other.file_, noFile())) {}
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      reset();
      file_ = std::exchange(other.file_, noFile());
    }
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { reset(); }

  NativeFile get() const { return file_; }
  bool valid() const { return file_ != noFile(); }

  // Closes the file with `closeCall`; returns its failure, if any.
  std::error_code close(std::error_code (*closeCall)(NativeFile) = closeFile) {
    return valid() ? closeCall(std::exchange(file_, noFile())) : std::error_code();
  }

 private:
  void reset() {
    if (valid()) static_cast<void>(closeFile(std::exchange(file_, noFile())));
  }
  NativeFile file_ = noFile();
};

}  // namespace brondel::io::os
