// A descriptor that poll(2) watches beside a slow input, so that another
// thread can end a wait at once. Linux has eventfd for it; elsewhere (and
// with BRONDEL_PORTABLE_POSIX, which the tests build once to keep that path
// honest) a pipe whose read end becomes readable.
#pragma once

#include "io/os/native_file.h"

namespace brondel::io::os {

class WakeUp {
 public:
  // Makes the descriptor; valid() is false when none could be had.
  WakeUp();

  bool valid() const { return readable_.valid(); }
  // The descriptor to poll for reading.
  int fd() const { return readable_.get(); }
  // Makes fd() readable until clear(); async-signal-safe.
  void raise() const;
  void clear() const;

 private:
  File readable_;
  File writable_;  // the pipe's write end; unused with an eventfd
};

}  // namespace brondel::io::os
