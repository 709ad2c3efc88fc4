#include "cli/signal_cleanup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

namespace brondel {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// What the handler reads; written only by the thread that opens the file.
// Lock-free atomics are safe to read in a signal handler.
std::atomic<const char*> removedPath{nullptr};
std::atomic<dev_t> removedDevice{0};
std::atomic<ino_t> removedInode{0};
std::atomic<bool> opening{false};
std::atomic<int> heldSignal{0};  // arrived while opening
std::atomic<bool> progressLineShown{false};

// Async-signal-safe: one write of the erasing bytes.
void eraseProgressLine() {
  if (!progressLineShown.load()) return;
  static constexpr char kErase[] = "\r\x1B[K";
  [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, kErase, sizeof kErase - 1);
}

// Removes the registered file if the name still leads to it (another
// program may have replaced it meanwhile). Only async-signal-safe calls.
void removeRegisteredFile() {
  const char* const path = removedPath.load();
  if (path == nullptr) return;
  struct stat info {};
  if (::stat(path, &info) == 0 && info.st_dev == removedDevice.load() && info.st_ino == removedInode.load()) {
    ::unlink(path);
  }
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

[[noreturn]] void cleanUpAndEndBy(int signal) {
  eraseProgressLine();
  removeRegisteredFile();
  endBy(signal);
}

extern "C" void onSignal(int signal) {
  if (opening.load()) {
    heldSignal.store(signal);
    return;
  }
  cleanUpAndEndBy(signal);
}

}  // namespace

void installSignalCleanup() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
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

void setProgressLineShown(bool shown) { progressLineShown.store(shown); }

RemovedOnSignal::RemovedOnSignal(const std::string& name) : name_(name) {
  installSignalCleanup();
  opening.store(true);
  fd_ = io::UniqueFd(::open(name_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  struct stat info {};
  if (fd_.valid() && ::fstat(fd_.get(), &info) == 0 && S_ISREG(info.st_mode)) {
    removedDevice.store(info.st_dev);
    removedInode.store(info.st_ino);
    removedPath.store(name_.c_str());
  }
  opening.store(false);
  if (const int signal = heldSignal.exchange(0); signal != 0) cleanUpAndEndBy(signal);
}

RemovedOnSignal::~RemovedOnSignal() { removedPath.store(nullptr); }

}  // namespace brondel
