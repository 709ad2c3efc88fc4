// Progress of a long run, drawn on a terminal: one line on standard error,
// redrawn in place, and erased when the run ends.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "conversion/progress_counters.h"
#include "io/os/thread.h"

namespace brondel {

// What the line says, from the counters and the time the run has taken.
struct ProgressState {
  std::uint64_t inputBytes = 0;
  std::optional<std::uint64_t> inputSize;  // when the input is a regular file
  bool compressed = false;
  std::uint64_t textBytes = 0;
  std::uint64_t values = 0;
  double seconds = 0;
};

// The line, at most `width` bytes: "brondel: 2.1 of 6.6 GB (32%),
// 1.1 GB/s, 180 M values, 4 s left", parts dropped from the end to fit.
std::string progressLine(const ProgressState& state, std::size_t width);

// Draws the counters' progress on standard error (a terminal) from one
// second after it starts, four times a second at most, on a thread of its
// own; stop() (or the end of the object) erases the line, so that what the
// terminal shows afterwards is what a run without progress leaves.
class ProgressLine {
 public:
  ProgressLine(const ProgressCounters& counters, std::optional<std::uint64_t> inputSize, bool compressed,
               std::size_t valueWidth);
  ~ProgressLine() { stop(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Stops drawing and erases the line, if one was drawn.
  void stop();

 private:
  void drawLoop();
  ProgressState state() const;

  const ProgressCounters& counters_;
  const std::optional<std::uint64_t> inputSize_;
  const bool compressed_;
  const std::size_t valueWidth_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::mutex mutex_;
  std::condition_variable stopping_;
  bool stop_ = false;
  io::os::Thread thread_;  // last: started once everything it uses is ready
};

}  // namespace brondel
