// Files under POSIX: descriptors, open(2), fstat(2).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "io/os/errno_error.h"
#include "io/os/file_system.h"
#include "io/os/native_file.h"

namespace brondel::io::os {
namespace {

FileKind kindOf(const struct stat& info) {
  if (S_ISREG(info.st_mode)) return FileKind::Regular;
  if (S_ISDIR(info.st_mode)) return FileKind::Directory;
  if (S_ISFIFO(info.st_mode)) return FileKind::Pipe;
  if (S_ISBLK(info.st_mode)) return FileKind::Device;
  return FileKind::Other;  // a terminal is told apart by describe(NativeFile)
}

FileInfo infoOf(const struct stat& info) {
  FileInfo described;
  described.kind = kindOf(info);
  // Only a regular file reports a size; a pipe or device reports 0 whatever st_size holds.
  described.size = S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0;
  // `known` is set and `volumeKnown` keeps its default true, since POSIX always gives the device
  // with the inode.
  described.identity = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino), true};
  return described;
}

}  // namespace

Transfer readFile(NativeFile file, char* buffer, std::size_t capacity) {
  for (;;) {
    // Only EINTR is retried. 0 bytes with no error is the end of the input.
    const ssize_t n = ::read(file, buffer, capacity);
    if (n >= 0) return {static_cast<std::size_t>(n), {}};
    if (errno != EINTR) return {0, lastSystemError()};
  }
}

Transfer writeFile(NativeFile file, const char* data, std::size_t size) {
  for (;;) {
    // A short count comes back as is; the caller writes the rest.
    const ssize_t n = ::write(file, data, size);
    if (n >= 0) return {static_cast<std::size_t>(n), {}};
    if (errno != EINTR) return {0, lastSystemError()};
  }
}

std::error_code closeFile(NativeFile file) { return ::close(file) == 0 ? std::error_code() : lastSystemError(); }

std::optional<FileInfo> describe(NativeFile file) {
  struct stat info {};
  if (::fstat(file, &info) != 0) return std::nullopt;
  FileInfo described = infoOf(info);
  // isatty is asked only of a character device, so a pipe or regular file never reads as a
  // terminal.
  if (S_ISCHR(info.st_mode) && ::isatty(file) == 1) described.kind = FileKind::Terminal;
  return described;
}

std::optional<FileInfo> describe(const std::string& name) {
  struct stat info {};
  if (::stat(name.c_str(), &info) != 0) return std::nullopt;
  return infoOf(info);
}

File openForReading(const std::string& name) {
  File file(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
  // A directory opens under POSIX but cannot be read as a stack.
  struct stat info {};
  // A failed fstat is treated like a directory: the descriptor closes with the temporary File and
  // an invalid one is returned.
  if (file.valid() && (::fstat(file.get(), &info) != 0 || S_ISDIR(info.st_mode))) return File();
  return file;
}

File openStandardInput(const std::string& name) { return openForReading(name); }

OpenedOutput openForWriting(const std::string& name) {
  constexpr int kFlags = O_WRONLY | O_CLOEXEC;
  // Trying O_EXCL first makes `created` true only when this very open made the file; the mode 0666
  // is still narrowed by the umask.
  OpenedOutput opened{File(::open(name.c_str(), kFlags | O_CREAT | O_EXCL, 0666)), false};
  opened.created = opened.file.valid();
  // errno is read only after the exclusive open failed. Any error but EEXIST comes back with an
  // invalid file and `created` false.
  if (opened.created || errno != EEXIST) return opened;
  // The file exists, so it is emptied instead, and `created` stays false: cleanup then truncates
  // it rather than removing it.
  opened.file = File(::open(name.c_str(), kFlags | O_TRUNC));
  // Gone meanwhile, or a link to a missing file: made now, but not removed later.
  if (!opened.file.valid() && errno == ENOENT)
    opened.file = File(::open(name.c_str(), kFlags | O_CREAT | O_TRUNC, 0666));
  return opened;
}

void enlargePipe(NativeFile file, int bytes) {
#if defined(F_SETPIPE_SZ) && !defined(BRONDEL_PORTABLE_POSIX)
  struct stat info {};
  // A pipe's size is asked only for a FIFO, and a refusal is ignored.
  if (::fstat(file, &info) == 0 && S_ISFIFO(info.st_mode)) ::fcntl(file, F_SETPIPE_SZ, bytes);
#else
  static_cast<void>(file);  // pipes keep the system's size
  static_cast<void>(bytes);
#endif
}

}  // namespace brondel::io::os
