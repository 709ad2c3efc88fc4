// Under Windows, the counterparts of the tests of what only POSIX has:
// pipes whose writer stays idle, standard output as the console's shell
// set it up. What Windows has no counterpart for is skipped with the reason.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "compress_support.h"
#include "program_under_test.h"
#include "temp_dir.h"
#include "test_support.h"

namespace brondel {
namespace {

using namespace std::chrono_literals;
using test::readFile;
using test::writeFile;

constexpr auto kPrompt = 10000ms;  // wine starts a process in some hundred ms

class WindowsConsoleTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    writeFile(path("in.stack"), stack_);
  }

  // The program with `args`, standard input the pipe of `writer` (or the
  // null device), standard output `standardOutput` (appended to when
  // `append`), standard error err.txt.
  std::optional<test::Ending> run(const std::vector<std::string>& args, test::IdleWriter* writer,
                                  const std::string& standardOutput = "", bool append = false) const {
    test::ChildSetup setup;
    setup.directory = test::utf8Name(dir_);
    setup.standardOutput = standardOutput.empty() ? "" : path(standardOutput);
    setup.appendStandardOutput = append;
    setup.standardError = path("err.txt");
    if (writer != nullptr) setup.standardInput = writer->readEnd();
    std::vector<std::string> all{test::programUnderTest()};
    all.insert(all.end(), args.begin(), args.end());
    test::ChildProcess child(all, setup);
    if (writer != nullptr) writer->closeReadEnd();
    return child.waitFor(kPrompt);
  }

  const std::string stack_ = test::smallStack();
  const std::string binary_ = test::smallStackBinary();
};

// The outcome is known before the input's writer closes the pipe: the
// program answers without waiting for it (a read that waits is cancelled).
TEST_F(WindowsConsoleTest, AnswersWhileTheWriterIdles) {
  const std::string header = test::numberedHeader();
  const std::string late = test::largeStack() + "NaN 4 5\n";
  const std::string valuesEnd = "values end early in input file /dev/stdin at line ";
  const std::string lateMessage = valuesEnd + "37513: \"NaN\" is not a valid number in double precision";
  struct Row {
    std::string what;
    std::string input;
    std::string output;
    int status;
    std::string message;
  };
  const Row rows[] = {
      {"stop in the last chunk", late, "out.bin", 94, lateMessage},
      {"stop in a short input", header + "1 2 NaN 4 5\n", "out.bin", 94,
       valuesEnd + "13: \"NaN\" is not a valid number in double precision"},
      {"header number", "ns 1,5\n", "out.bin", 95,
       "incomplete header in input file /dev/stdin at line 1: \"1,5\" is not a valid number in double precision"},
      {"gzip", test::gzipBytes(late), "out.bin", 94, lateMessage},
      {"zstd", test::zstdBytes(late), "out.bin", 94, lateMessage},
      {"xz", test::xzBytes(late), "out.bin", 94, lateMessage},
      {"xz of many blocks", test::xzBlocksBytes(late, 64 << 10), "out.bin", 94, lateMessage},
      {"bzip2", test::bzip2Bytes(late), "out.bin", 94, lateMessage},
      {"zstd of many frames, decoded on every CPU", test::zstdFramesBytes(late, {64 << 10}, true), "out.bin", 94,
       lateMessage},
      {"BGZF, decoded on every CPU", test::bgzfBytes(late, {32 << 10}), "out.bin", 94, lateMessage},
      {"bzip2 of many blocks, decoded on every CPU", test::bzip2Bytes(late, 1), "out.bin", 94, lateMessage},
      {"bzip2 damaged in a middle block", test::damagedBzip2Bytes(test::largeStack()), "out.bin", 96,
       "error reading input file /dev/stdin: corrupt bzip2 data"},
      {"BGZF damaged in a middle member", test::damagedBgzfBytes(test::largeStack()), "out.bin", 96,
       "error reading input file /dev/stdin: corrupt gzip data"},
      {"output in a missing folder", test::gzipBytes(test::largeStack()), "no/such/out.bin", 98,
       "error opening output file no/such/out.bin"},
  };
  for (const Row& row : rows) {
    test::IdleWriter writer(row.input);
    const std::optional<test::Ending> ending = run({"/dev/stdin", row.output}, &writer);
    ASSERT_TRUE(ending.has_value()) << row.what << ": still waiting for the idle writer";
    EXPECT_EQ(ending->status, row.status) << row.what;
    EXPECT_EQ(readFile(path("err.txt")), row.message + "\n") << row.what;
  }
}

// Standard output is what the shell set up (>> appends): under /dev/stdout,
// and under the name of the file it already is.
TEST_F(WindowsConsoleTest, StandardOutputIsWhatTheShellSetUp) {
  for (const std::string name : {"/dev/stdout", "all.bin"}) {
    writeFile(path("all.bin"), "");
    for (int i = 0; i < 3; ++i) {
      const std::optional<test::Ending> ending = run({"in.stack", name}, nullptr, "all.bin", true);
      ASSERT_TRUE(ending.has_value());
      EXPECT_EQ(ending->status, 0) << name;
    }
    EXPECT_TRUE(readFile(path("all.bin")) == binary_ + binary_ + binary_) << name;
  }
  // Appending to the input itself would overwrite what is still to be read.
  const std::optional<test::Ending> ending = run({"in.stack", "/dev/stdout"}, nullptr, "in.stack", true);
  ASSERT_TRUE(ending.has_value());
  EXPECT_EQ(ending->status, 98);
  EXPECT_EQ(readFile(path("err.txt")), "error opening output file /dev/stdout (same file as the input)\n");
  EXPECT_EQ(readFile(path("in.stack")), stack_);
}

// A name outside every ANSI code page opens, and messages show it as given.
TEST_F(WindowsConsoleTest, NamesInFullUnicode) {
  const std::string name = "\xCE\xB1\xCE\xB2 \xE6\x95\xB0 \xF0\x9F\x93\x88";  // Greek, CJK, and past U+FFFF
  writeFile(path(name + ".stack"), stack_);
  std::optional<test::Ending> ending = run({name + ".stack", name + ".bin"}, nullptr);
  ASSERT_TRUE(ending.has_value());
  EXPECT_EQ(ending->status, 0);
  EXPECT_TRUE(readFile(path(name + ".bin")) == binary_);
  ending = run({name + ".missing", "out.bin"}, nullptr);
  ASSERT_TRUE(ending.has_value());
  EXPECT_EQ(ending->status, 99);
  EXPECT_EQ(readFile(path("err.txt")), "error opening input file " + name + ".missing\n");
}

// Not run under Windows, of what the POSIX suites check: interruption by
// signals (Ctrl-C, Ctrl-Break and closing the console take their place,
// but a console without a window, as under wine, delivers no control
// event); FIFOs (Windows has none); the file size limit of `ulimit -f` and
// an address-space limit (Windows has neither per process); the progress
// line on a pseudo-terminal (a console is none; the line is drawn with
// carriage returns and spaces).

}  // namespace
}  // namespace brondel

namespace brondel {
namespace {

// A name Windows gives with a lone surrogate is shown with that unit's
// three bytes escaped, so that standard error stays valid UTF-8.
TEST_F(WindowsConsoleTest, LoneSurrogateInANameIsShownEscaped) {
  const std::optional<test::Ending> ending = run({"in\xED\xA0\x80put.stack", "out.bin"}, nullptr);
  ASSERT_TRUE(ending.has_value());
  EXPECT_EQ(ending->status, 99);
  EXPECT_EQ(readFile(path("err.txt")), "error opening input file in\\xED\\xA0\\x80put.stack\n");
}

}  // namespace
}  // namespace brondel
