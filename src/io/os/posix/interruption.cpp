// Interruption under POSIX: signal handlers, ftruncate(2) and unlink(2).
#include "io/os/interruption.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <string>
#include <utility>

#include "io/os/file_system.h"
#include "io/os/terminal.h"
#include "io/os/watched_output.h"

namespace brondel::io::os {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// What the handler reads; written only by the thread that opens the file.
// Lock-free atomics are safe to read in a signal handler.
std::atomic<int> watchedFd{-1};                 // a regular file's own descriptor, or -1
std::atomic<off_t> lengthBefore{0};             // what the file held before the run wrote it
std::atomic<const char*> createdPath{nullptr};  // the name, when the run created the file
std::atomic<dev_t> watchedDevice{0};
std::atomic<ino_t> watchedInode{0};
std::atomic<bool> opening{false};
std::atomic<int> heldSignal{0};  // arrived while opening
std::atomic<bool> progressLineShown{false};
// The thread that installed the handlers, the program's main thread: it
// cleans up, so none of its own writes runs meanwhile.
pthread_t cleaningThread;
std::atomic<bool> handlersInstalled{false};

void eraseProgressLine() {
  if (progressLineShown.load()) eraseStatusLine();
}

// Ends the process by `signal`, as it would have ended without a handler.
[[noreturn]] void endBy(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);  // not reached: the default action ends the process
}

// Lets the writes of other threads that are under way return, and no new
// one begin, before a watched file is emptied. Without one nothing is
// emptied, and a write to a pipe may wait on its reader for ever.
void stopOtherThreadsWrites() {
  detail::closeWriteGate();
  if (watchedFd.load() < 0) return;
  struct timespec pause {};
  pause.tv_nsec = 1'000'000;  // 1 ms
  while (detail::otherThreadsWriting()) ::nanosleep(&pause, nullptr);
}

[[noreturn]] void cleanUpAndEndBy(int signal) {
  eraseProgressLine();
  stopOtherThreadsWrites();
  detail::cleanUpWatchedFile();
  endBy(signal);
}

extern "C" void onSignal(int signal) {
  if (pthread_equal(pthread_self(), cleaningThread) == 0) {
    ::pthread_kill(cleaningThread, signal);  // a worker's: the main thread cleans up
    return;
  }
  if (opening.load()) {
    heldSignal.store(signal);
    return;
  }
  cleanUpAndEndBy(signal);
}

// Where the run's writes to the open `fd` begin: its end when it appends,
// else its offset (0 for a file just created or truncated).
off_t writingStart(int fd, const struct stat& info) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_APPEND) != 0) return info.st_size;
  const off_t offset = ::lseek(fd, 0, SEEK_CUR);
  return offset < 0 ? info.st_size : offset;
}

}  // namespace

void installInterruptCleanup() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  cleaningThread = pthread_self();
  handlersInstalled.store(true);
  ::signal(SIGXFSZ, SIG_IGN);
  for (const int signal : kSignals) {
    struct sigaction previous {};
    if (::sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (const int other : kSignals) sigaddset(&action.sa_mask, other);
    ::sigaction(signal, &action, nullptr);
  }
}

void setStatusLineShown(bool shown) { progressLineShown.store(shown); }

GuardedOutput::GuardedOutput(StandardOutput) : file_(STDOUT_FILENO) {
  installInterruptCleanup();
  watch({}, false);
}

namespace {

// A descriptor of the regular file `fd` (described by `info`) for the
// handler, at 3 or above. Where it can be had, one of a description of its
// own: the last close of the run's description then happens while the file
// is still watched, and it can be slow (ext4 writes out a file that was
// truncated and written when its last such description closes: 100 ms and
// more for a large stack). Elsewhere a duplicate, whose close is the last.
File handleOfItsOwn(int fd, const std::string& name, const struct stat& info) {
  const auto reopen = [&info](const std::string& path) {
    File reopened(path.empty() ? -1 : ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat same {};
    if (!reopened.valid() || ::fstat(reopened.get(), &same) != 0 || same.st_dev != info.st_dev ||
        same.st_ino != info.st_ino) {
      return File();
    }
    return reopened.get() >= 3 ? std::move(reopened) : File(::fcntl(reopened.get(), F_DUPFD_CLOEXEC, 3));
  };
#if defined(__linux__) && !defined(BRONDEL_PORTABLE_POSIX)
  if (File own = reopen("/proc/self/fd/" + std::to_string(fd)); own.valid()) return own;
#endif
  if (File own = reopen(name); own.valid()) return own;
  return File(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
}

}  // namespace

// Registers the open file for the handler when it is a regular one.
void GuardedOutput::watch(const std::string& name, bool created) {
  struct stat info {};
  if (::fstat(file_.get(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  kept_ = handleOfItsOwn(file_.get(), name, info);
  if (!kept_.valid()) return;
  name_ = name;
  lengthBefore.store(writingStart(file_.get(), info));  // 0 for a file this run opened
  watchedDevice.store(info.st_dev);
  watchedInode.store(info.st_ino);
  createdPath.store(created ? name_.c_str() : nullptr);
  watchedFd.store(kept_.get());
}

namespace detail {

// Empties the watched file back to its length before the run, then removes
// the name the run created if it still leads to that file (another program
// may have replaced it meanwhile). Only async-signal-safe calls.
void cleanUpWatchedFile() {
  const int fd = watchedFd.load();
  if (fd < 0) return;
  while (::ftruncate(fd, lengthBefore.load()) != 0 && errno == EINTR) {
  }
  const char* const path = createdPath.load();
  struct stat info {};
  if (path != nullptr && ::lstat(path, &info) == 0 && info.st_dev == watchedDevice.load() &&
      info.st_ino == watchedInode.load()) {
    ::unlink(path);
  }
}

void cutWatchedFileTo(std::uint64_t written) {
  const int fd = watchedFd.load();
  if (fd < 0) return;
  const auto length = static_cast<off_t>(static_cast<std::uint64_t>(lengthBefore.load()) + written);
  while (::ftruncate(fd, length) != 0 && errno == EINTR) {
  }
}

void unwatchFile() {
  watchedFd.store(-1);
  createdPath.store(nullptr);
}

void holdInterruptions() { opening.store(true); }

// Before the handlers are installed no thread cleans up.
bool onCleaningThread() { return !handlersInstalled.load() || pthread_equal(pthread_self(), cleaningThread) != 0; }

void releaseInterruptions() {
  opening.store(false);
  if (const int signal = heldSignal.exchange(0); signal != 0) cleanUpAndEndBy(signal);
}

}  // namespace detail

}  // namespace brondel::io::os
