// Reads that may wait (a pipe whose writer is idle, a terminal), made so
// that another thread can end the wait at once.
#pragma once

#include <memory>

#include "io/os/native_file.h"

namespace brondel::io::os {

class WaitingRead {
 public:
  explicit WaitingRead(NativeFile file);
  ~WaitingRead();
  WaitingRead(const WaitingRead&) = delete;
  WaitingRead& operator=(const WaitingRead&) = delete;

  // True when a read now might wait for bytes that have not come yet.
  bool mayWait() const;
  // False for files whose reads never wait (regular files, devices).
  bool canWait() const { return state_ != nullptr; }

  // Around each read of the file: begin() returns false, and the read must
  // not be made, when interrupted before any bytes (or the end) came;
  // end() returns true when the read was cut short by an interruption, so
  // that its failure is that interruption.
  bool begin();
  bool end();

  // From interrupt() until clearInterrupt(), reads that would wait are
  // interrupted, one under way included. interrupt() may be called from
  // any thread.
  void interrupt();
  void clearInterrupt();

 private:
  struct State;
  std::unique_ptr<State> state_;  // none for files whose reads never wait
};

}  // namespace brondel::io::os
