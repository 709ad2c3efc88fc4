// The output of a run that does not end well. A binary stack has no count
// and no trailer, so the part of one that a failed or interrupted run
// leaves would pass for a complete stack: when the run ends by SIGINT,
// SIGTERM, SIGHUP or SIGQUIT, by a failed write or for want of memory,
// the regular file it was writing is emptied back to where the run began
// writing it, through a descriptor of its own (so whatever name or link
// reaches the file), and its name is removed when the run created the file.
// A progress line on the terminal is erased too. A signal the program was
// started with ignored stays ignored.
#pragma once

#include <sys/types.h>

#include <string>

#include "io/unique_fd.h"

namespace brondel {

// Installs the handlers (once; later calls do nothing), from the thread
// that writes the output: a signal that reaches another thread is passed
// on to it, so that no write of the output runs while it is cleaned up.
// SIGXFSZ is ignored from then on, so that a write past the file size
// limit fails with EFBIG and is reported as the write error it is.
void installSignalCleanup();

// Whether a progress line stands on standard error (a terminal), for the
// handler to erase.
void setProgressLineShown(bool shown);

// The output file of the run, watched from its open until keep() or
// discard().
class GuardedOutput {
 public:
  // Opens `name` for writing, created or truncated. A signal that arrives
  // during the open itself is held until the open has returned, so that
  // the file is cleaned up exactly when this run created or truncated it.
  explicit GuardedOutput(const std::string& name);
  // Standard output as the shell set it up: a regular file there is cut
  // back to its length before the run, never removed.
  struct StandardOutput {};
  explicit GuardedOutput(StandardOutput);

  GuardedOutput(const GuardedOutput&) = delete;
  GuardedOutput& operator=(const GuardedOutput&) = delete;
  ~GuardedOutput();  // keep()

  // The descriptor the run writes (invalid when the open failed).
  io::UniqueFd& fd() { return fd_; }

  // The run succeeded: the file stays as written.
  void keep();
  // The run failed: the file is emptied back to its length before the run,
  // and removed when the run created it.
  void discard();

 private:
  void watch(const std::string& name, bool created);

  io::UniqueFd fd_;
  io::UniqueFd kept_;  // a duplicate, valid while watched: it outlives a failed close
  std::string name_;
};

}  // namespace brondel
