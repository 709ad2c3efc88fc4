// What an interrupting signal (SIGINT, SIGTERM, SIGHUP) cleans up before
// it ends the process as it would have: the output file the run created,
// since a binary stack has no count and no trailer and the part of one that
// an interrupted run leaves would pass for a complete stack; and a progress
// line on the terminal. A signal the program was started with ignored stays
// ignored.
#pragma once

#include <string>

#include "io/unique_fd.h"

namespace brondel {

// Installs the handlers (once; later calls do nothing).
void installSignalCleanup();

// Whether a progress line stands on standard error (a terminal), for the
// handler to erase.
void setProgressLineShown(bool shown);

// Opens `name` for writing, created or truncated. While the object lives
// and the file is a regular one, SIGINT, SIGTERM and SIGHUP remove it
// before they end the process as they would have (a signal the program
// was started with ignored stays ignored). A signal that arrives during
// the open itself is held until the open has returned, so that the file
// is removed exactly when this run created or truncated it.
class RemovedOnSignal {
 public:
  explicit RemovedOnSignal(const std::string& name);
  ~RemovedOnSignal();
  RemovedOnSignal(const RemovedOnSignal&) = delete;
  RemovedOnSignal& operator=(const RemovedOnSignal&) = delete;

  // The open descriptor (invalid when the open failed).
  io::UniqueFd& fd() { return fd_; }

 private:
  io::UniqueFd fd_;
  std::string name_;
};

}  // namespace brondel
