// The command line: arguments, opening and closing the files, messages and
// exit statuses around one call of convertStack.
#pragma once

#include <ostream>

#include "io/file_stream.h"
#include "io/os/standard_streams.h"

namespace brondel {

// Exit statuses of the program.
enum ExitStatus : int {
  kExitSuccess = 0,
  kExitUsage = 1,
  kExitUnsupportedFormat = 2,
  kExitOutOfMemory = 93,
  kExitValuesEndEarly = 94,
  kExitIncompleteHeader = 95,
  kExitReadError = 96,
  kExitWriteError = 97,
  kExitOutputOpenError = 98,
  kExitInputOpenError = 99,
};

// The program could not even hold the memory it needs to report a
// failure: says so for the input named in `argv`, without allocating, and
// returns the status.
int reportNoMemoryAtStart(int argc, const char* const* argv);

// Runs the program on `argv` (program name first) and returns the exit
// status. The usage text goes to `out`, error messages to `err`. Reading,
// writing and closing the open files go through `calls`; `standard` tells
// which standard streams the process was started with.
int runDriver(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
              const io::SystemCalls& calls = io::realSystemCalls(), const io::os::StandardStreams& standard = {});

}  // namespace brondel
