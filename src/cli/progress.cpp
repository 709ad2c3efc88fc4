#include "cli/progress.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "io/os/interruption.h"
#include "io/os/terminal.h"

namespace brondel {
namespace {

using namespace std::chrono_literals;

constexpr auto kFirstDraw = 1000ms;  // short runs show nothing
constexpr auto kRedraw = 250ms;
constexpr std::size_t kHeaderNumbers = 12;

// "7", "42", "2.1", "660": one decimal below ten, none above.
std::string figure(double value) {
  char text[32];
  std::snprintf(text, sizeof text, value < 9.95 ? "%.1f" : "%.0f", value);
  return text;
}

// The unit (a power of 1000) in which `value` shows at most three digits.
std::size_t scaleOf(double value) {
  std::size_t scale = 0;
  while (value >= 999.5 && scale < 4) {
    value /= 1000;
    ++scale;
  }
  return scale;
}

double scaled(double value, std::size_t scale) { return value / std::pow(1000.0, static_cast<double>(scale)); }

constexpr std::array<const char*, 5> kByteUnits = {"B", "kB", "MB", "GB", "TB"};
constexpr std::array<const char*, 5> kCountUnits = {"", " k", " M", " G", " T"};

std::string bytes(double value) {
  const std::size_t scale = scaleOf(value);
  return scale == 0 ? figure(value) + " B" : figure(scaled(value, scale)) + " " + kByteUnits[scale];
}

// "2.1 of 6.6 GB": both in the whole's unit.
std::string bytesOf(double part, double whole) {
  const std::size_t scale = scaleOf(whole);
  return figure(scaled(part, scale)) + " of " + figure(scaled(whole, scale)) + " " + kByteUnits[scale];
}

std::string count(double value) {
  const std::size_t scale = scaleOf(value);
  return scale == 0 ? std::to_string(static_cast<std::uint64_t>(value))
                    : figure(scaled(value, scale)) + kCountUnits[scale];
}

std::string duration(double seconds) {
  const auto whole = static_cast<std::uint64_t>(std::ceil(seconds));
  if (whole < 100) return std::to_string(whole) + " s";
  if (whole < std::uint64_t{100} * 60) return std::to_string((whole + 59) / 60) + " min";
  return std::to_string(whole / 3600) + " h " + std::to_string(whole % 3600 / 60) + " min";
}

std::string percent(double part, double whole) {
  const double share = whole > 0 ? std::min(100.0, 100.0 * part / whole) : 100.0;
  return std::to_string(static_cast<int>(share)) + "%";
}

}  // namespace

std::string progressLine(const ProgressState& state, std::size_t width) {
  const auto input = static_cast<double>(state.inputBytes);
  std::vector<std::string> parts;
  std::string done = state.inputSize ? bytesOf(input, static_cast<double>(*state.inputSize)) : bytes(input);
  if (state.compressed) done += " read";
  if (state.inputSize) {
    done += " (";
    done += percent(input, static_cast<double>(*state.inputSize));
    done += ")";
  }
  parts.push_back(std::move(done));
  if (state.compressed) parts.push_back(bytes(static_cast<double>(state.textBytes)) + " of text");
  if (state.seconds > 0) {
    const double text = state.compressed ? static_cast<double>(state.textBytes) : input;
    parts.push_back(bytes(text / state.seconds) + "/s");
  }
  parts.push_back(count(static_cast<double>(state.values)) + " values");
  if (state.inputSize && state.seconds > 0 && state.inputBytes > 0) {
    const double left = static_cast<double>(*state.inputSize) - input;
    if (left > 0) parts.push_back(duration(left / (input / state.seconds)) + " left");
  }
  // The parts that fit, from the first; a terminal too narrow for the
  // first gets as much of it as fits.
  std::string line = "brondel: ";
  line += parts.front();
  for (std::size_t i = 1; i < parts.size() && line.size() + 2 + parts[i].size() <= width; ++i) {
    line += ", ";
    line += parts[i];
  }
  if (line.size() > width) line.resize(width);
  return line;
}

ProgressLine::ProgressLine(const ProgressCounters& counters, std::optional<std::uint64_t> inputSize, bool compressed,
                           std::size_t valueWidth)
    : counters_(counters), inputSize_(inputSize), compressed_(compressed), valueWidth_(valueWidth) {
  // With no thread to be had, the run goes on without progress.
  static_cast<void>(thread_.start([this] { drawLoop(); }));
}

void ProgressLine::stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  stopping_.notify_all();
  thread_.join();
}

ProgressState ProgressLine::state() const {
  ProgressState state;
  state.inputBytes = counters_.inputBytes.load(std::memory_order_relaxed);
  state.inputSize = inputSize_;
  state.compressed = compressed_;
  state.textBytes = counters_.textBytes.load(std::memory_order_relaxed);
  const std::uint64_t numbers = counters_.outputBytes.load(std::memory_order_relaxed) / valueWidth_;
  state.values = numbers > kHeaderNumbers ? numbers - kHeaderNumbers : 0;
  state.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  return state;
}

// Draws from kFirstDraw on, every kRedraw, until stopped; then erases what
// it drew. The line is one column short of the terminal, so that writing
// it never wraps.
void ProgressLine::drawLoop() {
  std::unique_lock lock(mutex_);
  auto wait = kFirstDraw;
  bool drawn = false;
  while (!stopping_.wait_for(lock, wait, [this] { return stop_; })) {
    if (!drawn) {
      io::os::installInterruptCleanup();
      io::os::setStatusLineShown(true);
      drawn = true;
    }
    lock.unlock();  // a terminal that blocks (^S) holds up no one but this thread
    try {
      const std::size_t width = io::os::terminalColumns();
      io::os::drawStatusLine(progressLine(state(), width > 1 ? width - 1 : 1));
    } catch (const std::bad_alloc&) {
      // No memory for the line this time: the conversion matters, not the line.
    }
    lock.lock();
    wait = kRedraw;
  }
  if (!drawn) return;
  io::os::eraseStatusLine();
  io::os::setStatusLineShown(false);
}

}  // namespace brondel
