// The output of a run that does not end well. A binary stack has no count
// and no trailer, so the part of one that a failed or interrupted run
// leaves would pass for a complete stack: when the run is interrupted
// (SIGINT, SIGTERM, SIGHUP or SIGQUIT; under Windows Ctrl-C, Ctrl-Break or
// the console closed), or ends by a failed write or for want of memory,
// the regular file it was writing is emptied back to where the run began
// writing it, through a handle of its own (so whatever name or link
// reaches the file), and the file is removed when the run created it. A
// progress line on the terminal is erased too. An interruption the program
// was started to ignore stays ignored.
#pragma once

#include <cstdint>
#include <string>

#include "io/os/native_file.h"

namespace brondel::io::os {

// How an interrupted run ends: by the signal itself under POSIX; under
// Windows with the status a POSIX shell reports for the matching signal
// (130 for Ctrl-C, 143 for Ctrl-Break, 129 for the console closed).
//
// Installs the handling (once; later calls do nothing), from the thread
// that cleans up: no write of the output runs while it is cleaned up (see
// OutputWrite). Under POSIX SIGXFSZ is ignored from then on, so that a
// write past the file size limit fails and is reported as the write error
// it is.
void installInterruptCleanup();

// Every write of the output is made under one of these. The cleaning
// thread's own writes are held by the interruption itself; for a write on
// any other thread, an interruption that empties a file waits until the
// writes under way have returned and lets no new one begin, so that no
// write lands after the file was emptied. allowed() is false once an
// interruption is being handled: the write is then not made.
class OutputWrite {
 public:
  OutputWrite();
  ~OutputWrite();
  OutputWrite(const OutputWrite&) = delete;
  OutputWrite& operator=(const OutputWrite&) = delete;
  bool allowed() const { return allowed_; }

 private:
  bool counted_;
  bool allowed_;
};

// Whether a progress line stands on standard error, for the handler to erase.
void setStatusLineShown(bool shown);

// The output file of the run, watched from its open until keep() or discard().
class GuardedOutput {
 public:
  // Opens `name` for writing, created or emptied. An interruption during
  // the open itself is held until the open has returned, so that the file
  // is cleaned up exactly when this run created or emptied it.
  explicit GuardedOutput(const std::string& name);
  // Standard output as the shell set it up: a regular file there is cut
  // back to its length before the run, never removed.
  struct StandardOutput {};
  explicit GuardedOutput(StandardOutput);

  GuardedOutput(const GuardedOutput&) = delete;
  GuardedOutput& operator=(const GuardedOutput&) = delete;
  ~GuardedOutput();  // keep()

  // The file the run writes (invalid when the open failed).
  File& file() { return file_; }

  // The run succeeded: the file stays as written, and an interruption
  // from now on no longer ends the run (it ends with its status).
  void keep();
  // The run failed: the file is emptied back to its length before the run,
  // and removed when the run created it.
  void discard();
  // The run failed, but the first `written` bytes it wrote stand: the file
  // is cut back to its length before the run and those bytes. (Where the
  // output is no regular file, what went out stays out.)
  void keepFirst(std::uint64_t written);

 private:
  void watch(const std::string& name, bool created);

  File file_;
  File kept_;  // a duplicate, valid while watched: it outlives a failed close
  std::string name_;
};

}  // namespace brondel::io::os
