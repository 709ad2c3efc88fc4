// An output file that an interrupting signal removes: a binary stack has
// no count and no trailer, so the part of one that an interrupted run
// leaves would pass for a complete stack.
#pragma once

#include <string>

#include "io/unique_fd.h"

namespace brondel {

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
