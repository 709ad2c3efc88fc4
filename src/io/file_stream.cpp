/*
 * Moves bytes between the program and a native file through the replaceable SystemCalls table.
 * os::WaitingRead brackets each read so that interrupt() can end a wait on a file whose reads may
 * block.
 */
#include "io/file_stream.h"

#include <cerrno>

namespace brondel::io {

const SystemCalls& realSystemCalls() {
  static const SystemCalls calls{os::readFile, os::writeFile, os::closeFile};
  return calls;
}

FileSource::FileSource(os::NativeFile file, const SystemCalls& calls) : file_(file), calls_(calls), waiting_(file) {}

bool FileSource::mayWait() const { return waiting_.mayWait(); }

ReadResult FileSource::read(char* buffer, std::size_t capacity) {
  for (;;) {
    if (!waiting_.begin()) return {0, interruptedError()};
    const os::Transfer done = calls_.read(file_, buffer, capacity);
    // A transfer that fails while end() reports an interruption is returned as interruptedError
    // instead of its own error.
    if (waiting_.end() && done.error) return {0, interruptedError()};
    // The retry goes back through begin(), so an interruption raised in the meantime still ends
    // the read.
    if (done.error == std::errc::interrupted) continue;
    return {done.bytes, done.error};
  }
}

void FileSource::interrupt() { waiting_.interrupt(); }

void FileSource::clearInterrupt() { waiting_.clearInterrupt(); }

std::error_code FileSink::write(const char* data, std::size_t size) {
  while (size > 0) {
    const os::Transfer done = calls_.write(file_, data, size);
    if (done.error == std::errc::interrupted) continue;
    if (done.error) return done.error;
    if (done.bytes == 0) return systemError(EIO);  // no progress: a failed write, never a spin
    data += done.bytes;
    size -= done.bytes;
  }
  return {};
}

}  // namespace brondel::io
