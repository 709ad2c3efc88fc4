// Progress on a real pseudo-terminal: what a person sees while a slow run
// goes on and after it ends.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "program_under_test.h"
#include "temp_dir.h"
#include "test_support.h"

namespace brondel {
namespace {

using namespace std::chrono_literals;

// What a terminal shows after `bytes`: its lines, without the blank ones at
// the end. Knows what the program writes: text, \r, \n and "erase to the
// end of the line".
std::vector<std::string> screenAfter(const std::string& bytes) {
  std::vector<std::string> lines(1);
  std::size_t row = 0;
  std::size_t column = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      if (++row == lines.size()) lines.emplace_back();
    } else if (bytes.compare(i, 3, "\x1B[K") == 0) {
      if (lines[row].size() > column) lines[row].resize(column);
      i += 2;
    } else {
      std::string& line = lines[row];
      if (line.size() <= column) line.resize(column + 1, ' ');
      line[column++] = c;
    }
  }
  for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// A pseudo-terminal, 200 columns wide, whose output is gathered as a
// terminal would receive it.
class Terminal {
 public:
  Terminal() {
    winsize size{};
    size.ws_col = 200;
    size.ws_row = 24;
    if (::openpty(&controller_, &device_, nullptr, nullptr, &size) != 0) return;
    reader_ = std::thread([this] {
      char buffer[4096];
      ssize_t n = 0;
      while ((n = ::read(controller_, buffer, sizeof buffer)) > 0) {
        std::lock_guard lock(mutex_);
        received_.append(buffer, static_cast<std::size_t>(n));
      }
    });
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  ~Terminal() {
    closeDevice();
    if (reader_.joinable()) reader_.join();
    ::close(controller_);
  }

  int device() const { return device_; }
  // Once the child holds its own copy: the reader then ends with the child.
  void closeDevice() {
    if (device_ >= 0) ::close(device_);
    device_ = -1;
  }
  std::string received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  // Everything, once the child has ended.
  std::string finished() {
    closeDevice();
    if (reader_.joinable()) reader_.join();
    return received_;
  }

 private:
  int controller_ = -1;
  int device_ = -1;
  std::mutex mutex_;
  std::string received_;
  std::thread reader_;
};

class TerminalProgressTest : public test::TempDirTest {
 protected:
  // The program reading `writer`'s pipe, its standard error on `terminal`
  // (or, without one, in err.txt).
  std::unique_ptr<test::ChildProcess> start(test::IdleWriter& writer, Terminal* terminal) const {
    test::ChildProcess::Setup setup;
    setup.directory = dir_.string();
    setup.standardInput = writer.readEnd();
    setup.standardError = path("err.txt");
    if (terminal != nullptr) setup.standardErrorFd = terminal->device();
    auto child = std::make_unique<test::ChildProcess>(
        std::vector<std::string>{test::programUnderTest(), "/dev/stdin", "out.bin"}, setup);
    writer.closeReadEnd();
    if (terminal != nullptr) terminal->closeDevice();
    return child;
  }

  // The values of a stack, of some MiB.
  static std::string values() {
    std::string text;
    for (int i = 0; i < 200'000; ++i) text += std::to_string(i) + ".5" + (i % 8 == 7 ? "\n" : " ");
    return text;
  }

  const std::string header_ = test::numberedHeader();
};

// A run fed slowly: after a second the line shows what was read and
// written; after a clean end the terminal shows nothing at all.
TEST_F(TerminalProgressTest, ShownDuringASlowRunAndGoneAfterIt) {
  Terminal terminal;
  test::IdleWriter writer(header_ + values(), values());
  const auto child = start(writer, &terminal);
  std::this_thread::sleep_for(1600ms);
  const std::vector<std::string> during = screenAfter(terminal.received());
  ASSERT_EQ(during.size(), 1U) << terminal.received();
  EXPECT_EQ(during[0].rfind("brondel: ", 0), 0U) << during[0];
  EXPECT_NE(during[0].find(" values"), std::string::npos) << during[0];
  writer.release();
  const std::optional<test::Ending> ending = child->waitFor(5000ms);
  ASSERT_TRUE(ending.has_value());
  EXPECT_EQ(ending->status, 0);
  EXPECT_TRUE(screenAfter(terminal.finished()).empty()) << terminal.received();
  EXPECT_EQ(test::readFile(path("out.bin")).size(), (12 + 400'000) * 8U);
}

// After a failure the terminal shows the one error line, as without progress.
TEST_F(TerminalProgressTest, OnlyTheErrorLineAfterAFailure) {
  Terminal terminal;
  test::IdleWriter writer(header_ + values(), "NaN 5\n");
  const auto child = start(writer, &terminal);
  std::this_thread::sleep_for(1600ms);
  ASSERT_EQ(screenAfter(terminal.received()).size(), 1U) << "no progress was drawn";
  writer.release();
  const std::optional<test::Ending> ending = child->waitFor(5000ms);
  ASSERT_TRUE(ending.has_value());
  EXPECT_EQ(ending->status, 94);
  const std::vector<std::string> after = screenAfter(terminal.finished());
  ASSERT_EQ(after.size(), 1U) << terminal.received();
  EXPECT_EQ(
      after[0],
      "values end early in input file /dev/stdin at line 25013: \"NaN\" is not a valid number in double precision");
}

// An interrupting signal erases the line too.
TEST_F(TerminalProgressTest, GoneAfterASignal) {
  Terminal terminal;
  test::IdleWriter writer(header_ + values());
  const auto child = start(writer, &terminal);
  std::this_thread::sleep_for(1600ms);
  ASSERT_EQ(screenAfter(terminal.received()).size(), 1U) << "no progress was drawn";
  child->signal(SIGTERM);
  const std::optional<test::Ending> ending = child->waitFor(5000ms);
  ASSERT_TRUE(ending.has_value());
  EXPECT_EQ(ending->signal, SIGTERM);
  EXPECT_TRUE(screenAfter(terminal.finished()).empty()) << terminal.received();
}

// Short runs, and standard error that is no terminal, show nothing.
TEST_F(TerminalProgressTest, NothingOnAShortRunOrAFile) {
  {
    Terminal terminal;
    test::IdleWriter writer(header_ + "1.5 -2\n");
    const auto child = start(writer, &terminal);
    writer.release();
    const std::optional<test::Ending> ending = child->waitFor(5000ms);
    ASSERT_TRUE(ending.has_value());
    EXPECT_EQ(ending->status, 0);
    EXPECT_EQ(terminal.finished(), "") << "a run under a second drew";
  }
  {
    test::IdleWriter writer(header_ + values(), values());
    const auto child = start(writer, nullptr);
    std::this_thread::sleep_for(1600ms);
    writer.release();
    const std::optional<test::Ending> ending = child->waitFor(5000ms);
    ASSERT_TRUE(ending.has_value());
    EXPECT_EQ(ending->status, 0);
    EXPECT_EQ(test::readFile(path("err.txt")), "");
  }
}

}  // namespace
}  // namespace brondel
