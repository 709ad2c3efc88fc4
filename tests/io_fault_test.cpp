// The program under injected system-call behaviour: short transfers,
// interruptions, and errors while reading, writing and closing.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>

#include "cli/driver.h"
#include "temp_dir.h"
#include "test_support.h"

namespace brondel {
namespace {

namespace fs = std::filesystem;

// An offset that no read or write reaches, so the fault it marks never fires and fakeRead and
// fakeWrite skip their clamps.
constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

// What the fake system calls do; reset by each test.
struct FaultPlan {
  std::size_t maxRead = std::numeric_limits<std::size_t>::max();
  bool cycleReadLengths = false;  // read lengths 1, 2, ... 13, 1, 2, ...
  // Odd-numbered calls fail with EINTR before doing anything, with reads and writes counted
  // together.
  bool interruptEveryOther = false;
  std::int64_t readErrorAt = kNever;  // input offset at which reading fails with EIO
  std::size_t maxWrite = std::numeric_limits<std::size_t>::max();
  std::int64_t writeErrorAt = kNever;  // output offset at which writing fails with ENOSPC
  // Makes closing the file last written to report EIO after it has really been closed.
  bool failOutputClose = false;

  std::int64_t readOffset = 0;
  std::int64_t writeOffset = 0;
  unsigned callCount = 0;
  unsigned readLength = 0;
  // The file of the latest write, so that fakeClose can tell the output from the input.
  io::os::NativeFile written = io::os::noFile();
};

FaultPlan plan;

// Counts only while interrupts are on: calls 1, 3, 5, ... are interrupted and calls 2, 4, ... go
// through.
bool interruptNow() { return plan.interruptEveryOther && (++plan.callCount % 2 == 1); }

io::os::Transfer failed(std::errc reason) { return {0, std::make_error_code(reason)}; }

// Shrinks `count` by the plan's limits and then reads for real, so the data comes from the file
// but in the lengths the plan allows.
io::os::Transfer fakeRead(io::os::NativeFile file, char* buffer, std::size_t count) {
  if (interruptNow()) return failed(std::errc::interrupted);
  if (plan.readOffset >= plan.readErrorAt) return failed(std::errc::io_error);
  std::size_t limit = std::min(count, plan.maxRead);
  if (plan.cycleReadLengths) limit = std::min<std::size_t>(limit, plan.readLength++ % 13 + 1);
  // Stops the read exactly at the error offset. With readErrorAt 40 and 35 bytes already read, a
  // request for 4096 gets 5 bytes, and the next call fails with EIO.
  if (plan.readErrorAt != kNever) limit = std::min<std::size_t>(limit, plan.readErrorAt - plan.readOffset);
  const io::os::Transfer done = io::os::readFile(file, buffer, limit);
  plan.readOffset += static_cast<std::int64_t>(done.bytes);
  return done;
}

io::os::Transfer fakeWrite(io::os::NativeFile file, const char* data, std::size_t count) {
  // Recorded before any fault, so even an interrupted write marks its file as the output.
  plan.written = file;
  if (interruptNow()) return failed(std::errc::interrupted);
  if (plan.writeOffset >= plan.writeErrorAt) return failed(std::errc::no_space_on_device);
  std::size_t limit = std::min(count, plan.maxWrite);
  // As with reads, the last transfer before the error ends exactly at writeErrorAt, so
  // writeErrorAt 0 makes the very first write that is not interrupted fail.
  if (plan.writeErrorAt != kNever) limit = std::min<std::size_t>(limit, plan.writeErrorAt - plan.writeOffset);
  const io::os::Transfer done = io::os::writeFile(file, data, limit);
  plan.writeOffset += static_cast<std::int64_t>(done.bytes);
  return done;
}

std::error_code fakeClose(io::os::NativeFile file) {
  const std::error_code result = io::os::closeFile(file);
  // The real close runs first, so the descriptor is released even when the plan turns the result
  // into an error.
  if (plan.failOutputClose && file == plan.written) return std::make_error_code(std::errc::io_error);
  return result;
}

constexpr io::SystemCalls kFakeCalls{fakeRead, fakeWrite, fakeClose};

class IoFaultTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    // The plan is global and the fake calls keep no state of their own, so it must be cleared
    // before each test.
    plan = FaultPlan{};
    TempDirTest::SetUp();
  }

  // Runs the driver on `ascii` in double precision with the fake calls.
  int convert(const std::string& ascii) {
    std::ofstream(dir_ / "in.stack", std::ios::binary) << ascii;
    const std::string in = (dir_ / "in.stack").string();
    const std::string out = (dir_ / "out.bin").string();
    const char* argv[] = {"brondel", in.c_str(), out.c_str(), "-f:d"};
    std::ostringstream stdoutText;
    std::ostringstream stderrText;
    const int status = runDriver(4, argv, stdoutText, stderrText, kFakeCalls);
    EXPECT_EQ(stdoutText.str(), "");
    message_ = stderrText.str();
    return status;
  }

  std::string output() const { return test::readFile(dir_ / "out.bin"); }
  std::string outName() const { return (dir_ / "out.bin").string(); }

  std::string message_;
};

std::string manyValues() {
  std::string ascii = test::numberedHeader();
  // Makes 3000 values i.25e-1, such as 12.25e-1, with a line feed after every seventh and a tab
  // after the others. The last value, for i 2999, is followed by a tab.
  for (int i = 0; i < 3000; ++i) ascii += std::to_string(i) + ".25e-1" + (i % 7 == 6 ? "\n" : "\t");
  return ascii;
}

TEST_F(IoFaultTest, ShortAndInterruptedTransfersChangeNothing) {
  const std::string ascii = manyValues();
  // The literal model's bytes for the whole input are the reference that every fault setting must
  // reproduce.
  const std::string expected = model::convertLiterally(ascii, Format::Double).bytes;
  struct Case {
    const char* name;
    void (*arrange)();
  };
  const Case cases[] = {
      {"one byte a read", [] { plan.maxRead = 1; }},
      {"every short read length", [] { plan.cycleReadLengths = true; }},
      {"interrupted reads and writes", [] { plan.interruptEveryOther = true; }},
      {"three bytes a write", [] { plan.maxWrite = 3; }},
      {"all at once",
       [] {
         plan.cycleReadLengths = true;
         plan.interruptEveryOther = true;
         plan.maxWrite = 5;
       }},
  };
  for (const Case& c : cases) {
    plan = FaultPlan{};
    c.arrange();
    EXPECT_EQ(convert(ascii), kExitSuccess) << c.name;
    EXPECT_EQ(message_, "") << c.name;
    EXPECT_EQ(output(), expected) << c.name;
  }
}

TEST_F(IoFaultTest, ReadErrorKeepsTheValuesConvertedBeforeIt) {
  const std::string ascii = manyValues();
  // Cuts at a third, just past the half, and two bytes from the end, where the last value has lost
  // its final digit and its tab.
  for (const std::size_t cut : {ascii.size() / 3, ascii.size() / 2 + 1, ascii.size() - 2}) {
    plan = FaultPlan{};
    plan.readErrorAt = static_cast<std::int64_t>(cut);
    plan.cycleReadLengths = true;
    EXPECT_EQ(convert(ascii), kExitReadError) << cut;
    EXPECT_EQ(message_, "error reading input file " + (dir_ / "in.stack").string() + ": Input/output error\n");
    // The number the error cut off is not written: it may have been longer.
    const std::size_t lastSpace = ascii.find_last_of(" \t\n", cut - 1);
    // Worked example: if the cut falls inside "123.25e-1", find_last_of finds the tab before it.
    // The expected bytes are then the model's for everything up to and including that tab.
    EXPECT_EQ(output(), model::convertLiterally(ascii.substr(0, lastSpace + 1), Format::Double).bytes) << cut;
  }
}

TEST_F(IoFaultTest, ReadErrorInTheHeaderLeavesTheOutputUntouched) {
  const std::string ascii = manyValues();
  for (const std::int64_t cut : {0, 7, 40}) {
    plan = FaultPlan{};
    plan.readErrorAt = cut;
    // Pre-filled so the check can show that the failed run neither truncated nor removed an output
    // file it found.
    std::ofstream(dir_ / "out.bin", std::ios::binary) << "kept";
    EXPECT_EQ(convert(ascii), kExitReadError) << cut;
    EXPECT_EQ(message_, "error reading input file " + (dir_ / "in.stack").string() + ": Input/output error\n");
    EXPECT_EQ(output(), "kept") << cut;
  }
}

TEST_F(IoFaultTest, WriteAndCloseErrorsAreReported) {
  const std::string small = test::numberedHeader() + "1 2 3\n";
  struct Case {
    const char* name;
    std::string ascii;
    void (*arrange)();
    const char* reason;
  };
  constexpr const char* kFull = "No space left on device";
  const Case cases[] = {
      {"disk full in the middle", manyValues(), [] { plan.writeErrorAt = 10000; }, kFull},
      {"disk full on the final flush", small, [] { plan.writeErrorAt = 0; }, kFull},
      {"disk full part way through the final flush", small, [] { plan.writeErrorAt = 50; }, kFull},
      {"close of the output fails", small, [] { plan.failOutputClose = true; }, "Input/output error"},
      {"disk full while reading fails too", manyValues(),
       [] {
         // Writes fail first, and the test expects the write error and its status, not the read
         // error.
         plan.writeErrorAt = 1000;
         plan.readErrorAt = 20000;
       },
       kFull},
  };
  for (const Case& c : cases) {
    plan = FaultPlan{};
    c.arrange();
    EXPECT_EQ(convert(c.ascii), kExitWriteError) << c.name;
    EXPECT_EQ(message_, "error writing output file " + outName() + ": " + c.reason + "\n") << c.name;
    // The run created the output: a failed one removes it, whatever was written.
    EXPECT_FALSE(fs::exists(dir_ / "out.bin")) << c.name << ": a failed run's output left behind";
  }
}

}  // namespace
}  // namespace brondel
