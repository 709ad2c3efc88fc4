// A child process the test watches while it runs: started with chosen
// standard descriptors, signalled, and waited for with a deadline.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "file_support.h"
#include "idle_writer.h"
#include "io/os/native_file.h"
#ifdef _WIN32
#include "io/os/win32/unicode.h"
#endif

namespace brondel::test {

// How a child ended: its exit status, or the signal that ended it.
struct Ending {
  int status = -1;  // when it exited
  int signal = 0;   // when a signal ended it
};

// How a child starts: the same on every system, but for what only POSIX has.
struct ChildSetup {
  std::string directory;                                // its working folder
  io::os::NativeFile standardInput = io::os::noFile();  // a file of the caller's; none: the null device
  std::string standardOutput;                           // a file, created or truncated; empty: the null device
  std::string standardError;
  bool closeStandardOutput = false;
  bool appendStandardOutput = false;  // opened as >> opens it
#ifndef _WIN32
  int standardErrorFd = -1;              // a descriptor of the caller's (a terminal, say), instead of the file
  std::vector<int> ignoredSignals;       // ignored when the program starts
  rlim_t fileSizeLimit = RLIM_INFINITY;  // the largest file it may write, as `ulimit -f` sets it
#endif
};

#ifndef _WIN32

class ChildProcess {
 public:
  using Setup = ChildSetup;

  ChildProcess(const std::vector<std::string>& args, const Setup& setup) {
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    argv.reserve(copy.size() + 1);
    for (std::string& arg : copy) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const auto orNull = [](const std::string& name) { return name.empty() ? std::string("/dev/null") : name; };
    const std::string standardOutput = orNull(setup.standardOutput);
    const std::string standardError = orNull(setup.standardError);
    if (setup.standardInput >= 0) {
      posix_spawn_file_actions_adddup2(&actions, setup.standardInput, 0);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    if (setup.closeStandardOutput) {
      posix_spawn_file_actions_addclose(&actions, 1);
    } else {
      const int mode = setup.appendStandardOutput ? O_APPEND : O_TRUNC;
      posix_spawn_file_actions_addopen(&actions, 1, standardOutput.c_str(), O_WRONLY | O_CREAT | mode, 0644);
    }
    if (setup.standardErrorFd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, setup.standardErrorFd, 2);
    } else {
      posix_spawn_file_actions_addopen(&actions, 2, standardError.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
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

#else

// The Windows child: CreateProcessW with the standard handles given.
class ChildProcess {
 public:
  using Setup = ChildSetup;

  ChildProcess(const std::vector<std::string>& args, const Setup& setup) {
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const auto open = [&](const std::string& name, DWORD access, DWORD disposition) {
      const std::wstring wide = utf8Path(name.empty() ? std::string("NUL") : name).wstring();
      return ::CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherited,
                           disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    if (setup.standardInput != io::os::noFile()) {
      ::DuplicateHandle(::GetCurrentProcess(), setup.standardInput, ::GetCurrentProcess(), &startup.hStdInput, 0, TRUE,
                        DUPLICATE_SAME_ACCESS);
    } else {
      startup.hStdInput = open("", GENERIC_READ, OPEN_EXISTING);
    }
    if (setup.closeStandardOutput) {
      startup.hStdOutput = nullptr;
    } else if (setup.appendStandardOutput) {
      startup.hStdOutput =
          open(setup.standardOutput, FILE_APPEND_DATA | SYNCHRONIZE | FILE_READ_ATTRIBUTES, OPEN_ALWAYS);
    } else {
      startup.hStdOutput = open(setup.standardOutput, GENERIC_WRITE, CREATE_ALWAYS);
    }
    startup.hStdError = open(setup.standardError, GENERIC_WRITE, CREATE_ALWAYS);
    std::wstring line;
    for (const std::string& arg : args) {
      if (!line.empty()) line += L' ';
      line += quoted(io::os::wideFromUtf8(arg));  // a lone surrogate's three bytes as that unit
    }
    const std::wstring directory = utf8Path(setup.directory).wstring();
    PROCESS_INFORMATION info{};
    if (::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                         directory.empty() ? nullptr : directory.c_str(), &startup, &info) != 0) {
      process_ = info.hProcess;
      ::CloseHandle(info.hThread);
    }
    for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
      if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    }
  }

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (process_ == nullptr) return;
    if (!ending_) {
      ::TerminateProcess(process_, 1);
      ::WaitForSingleObject(process_, INFINITE);
    }
    ::CloseHandle(process_);
  }

  bool started() const { return process_ != nullptr; }

  std::optional<Ending> waitFor(std::chrono::milliseconds limit) {
    if (!ending_ && process_ != nullptr &&
        ::WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0) {
      DWORD status = 0;
      ::GetExitCodeProcess(process_, &status);
      ending_ = Ending{static_cast<int>(status), 0};
    }
    return ending_;
  }

 private:
  // One argument as the runtime's splitting gives it back whole.
  static std::wstring quoted(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
      if (c == L'\\') {
        ++backslashes;
        continue;
      }
      out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
      backslashes = 0;
      out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
  }

  HANDLE process_ = nullptr;
  std::optional<Ending> ending_;
};

#endif

}  // namespace brondel::test
