// The write end of a pipe fed by a thread, for tests of a program or a
// source reading a pipe whose writer stays idle.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "io/os/native_file.h"

namespace brondel::test {

// The write end of a pipe fed by a thread: it writes its bytes, then holds
// the pipe open, writing nothing, until release(), when it writes `later`
// and closes it: a writer that stays idle, as `(cat file; sleep 600) |`
// does. Declare it before the child that reads it, so that the child is
// gone (and a blocked write fails) before the writer is joined.
class IdleWriter {
 public:
  explicit IdleWriter(std::string bytes, std::string later = "") : bytes_(std::move(bytes)), later_(std::move(later)) {
    io::os::NativeFile writeEnd = io::os::noFile();
    if (!makePipe(readEnd_, writeEnd, bytes_.size())) return;
    thread_ = std::thread([this, writeEnd] {
      if (writeAll(writeEnd, bytes_)) {
        std::unique_lock lock(mutex_);
        released_.wait(lock, [this] { return release_; });
        lock.unlock();
        writeAll(writeEnd, later_);
      }
      static_cast<void>(io::os::closeFile(writeEnd));
    });
  }
  IdleWriter(const IdleWriter&) = delete;
  IdleWriter& operator=(const IdleWriter&) = delete;
  ~IdleWriter() {
    closeReadEnd();
    release();
  }

  // The pipe's read end, for the child's standard input.
  io::os::NativeFile readEnd() const { return readEnd_; }

  // Closes this side's copy of the read end once the child holds its own,
  // so that a write fails when the child goes.
  void closeReadEnd() {
    if (readEnd_ != io::os::noFile()) static_cast<void>(io::os::closeFile(readEnd_));
    readEnd_ = io::os::noFile();
  }

  // Ends the idling: the rest is written and the reader sees the end.
  void release() {
    {
      std::lock_guard lock(mutex_);
      release_ = true;
    }
    released_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  // A pipe neither of whose ends a child inherits unasked. Under Windows
  // its buffer is asked to hold `bytes` (a POSIX pipe holds the tests'
  // small inputs), so that the writer has written everything before it idles.
  static bool makePipe(io::os::NativeFile& readEnd, io::os::NativeFile& writeEnd, std::size_t bytes) {
#ifdef _WIN32
    return ::CreatePipe(&readEnd, &writeEnd, nullptr, static_cast<DWORD>(std::min<std::size_t>(bytes, 64 << 20))) != 0;
#else
    static_cast<void>(bytes);
    ::signal(SIGPIPE, SIG_IGN);  // a reader that goes early is no failure here
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    readEnd = fds[0];
    writeEnd = fds[1];
    return true;
#endif
  }

  static bool writeAll(io::os::NativeFile file, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const io::os::Transfer n = io::os::writeFile(file, bytes.data() + done, bytes.size() - done);
      if (n.error || n.bytes == 0) return false;  // the reader went away
      done += n.bytes;
    }
    return true;
  }

  std::string bytes_;
  std::string later_;
  io::os::NativeFile readEnd_ = io::os::noFile();
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
  std::thread thread_;
};

}  // namespace brondel::test
