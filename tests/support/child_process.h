// A child process the test watches while it runs: started with chosen
// standard descriptors, signalled, and waited for with a deadline.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace brondel::test {

// How a child ended: its exit status, or the signal that ended it.
struct Ending {
  int status = -1;  // when it exited
  int signal = 0;   // when a signal ended it
};

class ChildProcess {
 public:
  struct Setup {
    std::string directory;                     // its working folder
    int standardInput = -1;                    // a descriptor of the caller's; -1: /dev/null
    std::string standardOutput = "/dev/null";  // a file, created or truncated
    std::string standardError = "/dev/null";
    int standardErrorFd = -1;  // a descriptor of the caller's (a terminal, say), instead of the file
    bool closeStandardOutput = false;
    bool appendStandardOutput = false;     // opened as >> opens it
    std::vector<int> ignoredSignals;       // ignored when the program starts
    rlim_t fileSizeLimit = RLIM_INFINITY;  // the largest file it may write, as `ulimit -f` sets it
  };

  ChildProcess(const std::vector<std::string>& args, const Setup& setup) {
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    argv.reserve(copy.size() + 1);
    for (std::string& arg : copy) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (setup.standardInput >= 0) {
      posix_spawn_file_actions_adddup2(&actions, setup.standardInput, 0);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    if (setup.closeStandardOutput) {
      posix_spawn_file_actions_addclose(&actions, 1);
    } else {
      const int mode = setup.appendStandardOutput ? O_APPEND : O_TRUNC;
      posix_spawn_file_actions_addopen(&actions, 1, setup.standardOutput.c_str(), O_WRONLY | O_CREAT | mode, 0644);
    }
    if (setup.standardErrorFd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, setup.standardErrorFd, 2);
    } else {
      posix_spawn_file_actions_addopen(&actions, 2, setup.standardError.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    if (!setup.directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, setup.directory.c_str());
    // A disposition of SIG_IGN is what a child inherits through exec.
    std::vector<struct sigaction> previous(setup.ignoredSignals.size());
    for (std::size_t i = 0; i < setup.ignoredSignals.size(); ++i) {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      sigaction(setup.ignoredSignals[i], &ignore, &previous[i]);
    }
    // The limit is inherited: set here for the child's start alone.
    rlimit previousLimit{};
    ::getrlimit(RLIMIT_FSIZE, &previousLimit);
    if (setup.fileSizeLimit != RLIM_INFINITY) {
      const rlimit limit{setup.fileSizeLimit, previousLimit.rlim_max};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // SIGPIPE as a shell would leave it, whatever this test process set.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    if (posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), environ) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    ::setrlimit(RLIMIT_FSIZE, &previousLimit);
    for (std::size_t i = 0; i < setup.ignoredSignals.size(); ++i) {
      sigaction(setup.ignoredSignals[i], &previous[i], nullptr);
    }
    posix_spawn_file_actions_destroy(&actions);
  }

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (pid_ > 0 && !ending_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return pid_ > 0; }
  void signal(int number) const { ::kill(pid_, number); }

  // How the child ended, or nothing when it still runs after `limit`.
  std::optional<Ending> waitFor(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ending_) {
      int wstatus = 0;
      const pid_t done = ::waitpid(pid_, &wstatus, WNOHANG);
      if (done == pid_) {
        ending_ = WIFEXITED(wstatus) ? Ending{WEXITSTATUS(wstatus), 0} : Ending{-1, WTERMSIG(wstatus)};
      } else if (done < 0 || std::chrono::steady_clock::now() > deadline) {
        break;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    return ending_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<Ending> ending_;
};

// The write end of a pipe fed by a thread: it writes its bytes, then holds
// the pipe open, writing nothing, until release(), when it writes `later`
// and closes it: a writer that stays idle, as `(cat file; sleep 600) |`
// does. Declare it before the child that reads it, so that the child is
// gone (and a blocked write fails) before the writer is joined.
class IdleWriter {
 public:
  explicit IdleWriter(std::string bytes, std::string later = "") : bytes_(std::move(bytes)), later_(std::move(later)) {
    ::signal(SIGPIPE, SIG_IGN);  // a reader that goes early is no failure here
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    readEnd_ = fds[0];
    thread_ = std::thread([this, writeEnd = fds[1]] {
      if (writeAll(writeEnd, bytes_)) {
        std::unique_lock lock(mutex_);
        released_.wait(lock, [this] { return release_; });
        lock.unlock();
        writeAll(writeEnd, later_);
      }
      ::close(writeEnd);
    });
  }
  IdleWriter(const IdleWriter&) = delete;
  IdleWriter& operator=(const IdleWriter&) = delete;
  ~IdleWriter() {
    closeReadEnd();
    release();
  }

  // The pipe's read end, for the child's standard input.
  int readEnd() const { return readEnd_; }

  // Closes this side's copy of the read end once the child holds its own,
  // so that a write fails when the child goes.
  void closeReadEnd() {
    if (readEnd_ >= 0) ::close(readEnd_);
    readEnd_ = -1;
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
  static bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return false;  // the reader went away
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  std::string bytes_;
  std::string later_;
  int readEnd_ = -1;
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
  std::thread thread_;
};

}  // namespace brondel::test
