// The program between pipes, FIFOs and the shell's redirections: standard
// output as the shell set it up, outputs that would feed the input,
// writers that stay idle, and signals.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "compress_support.h"
#include "decoder_run.h"
#include "fault_streams.h"
#include "io/decode/decoder.h"
#include "libbz2_decoder.h"
#include "memory_stream.h"
#include "program_under_test.h"
#include "temp_dir.h"
#include "test_support.h"

namespace brondel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::readFile;
using test::writeFile;

// Long enough to answer within it, short enough to tell a program that
// waits for its input's writer.
constexpr auto kPrompt = 5000ms;

class CliStreamTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    writeFile(path("in.stack"), stack_);
  }

  // Runs `command` with sh in the test's folder, each word "brondel" in it
  // standing for the program. Returns its exit status.
  int shell(std::string command) const {
    for (std::size_t at = 0; (at = command.find("brondel", at)) != std::string::npos;) {
      command.replace(at, 7, test::programUnderTest());
      at += test::programUnderTest().size();
    }
    const std::string line = "cd '" + dir_.string() + "' && " + command;
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The program reading an idle writer's pipe as /dev/stdin.
  std::unique_ptr<test::ChildProcess> start(test::IdleWriter& writer, const std::string& output,
                                            std::vector<int> ignored = {},
                                            const std::string& standardOutput = "/dev/null",
                                            rlim_t fileSizeLimit = RLIM_INFINITY, bool append = false) const {
    test::ChildProcess::Setup setup;
    setup.appendStandardOutput = append;
    setup.fileSizeLimit = fileSizeLimit;
    setup.directory = dir_.string();
    setup.standardInput = writer.readEnd();
    setup.standardOutput = standardOutput;
    setup.standardError = path("err.txt");
    setup.ignoredSignals = std::move(ignored);
    auto child = std::make_unique<test::ChildProcess>(
        std::vector<std::string>{test::programUnderTest(), "/dev/stdin", output}, setup);
    writer.closeReadEnd();
    return child;
  }

  // Waits until `name` exists and holds something other than `before`:
  // the program read the header and opened it.
  bool appears(const std::string& name, const std::string& before = "old") const {
    const auto deadline = std::chrono::steady_clock::now() + kPrompt;
    while (!fs::exists(path(name)) || readFile(path(name)) == before) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  const std::string stack_ = test::smallStack();
  const std::string binary_ = test::smallStackBinary();
};

// /dev/stdout is descriptor 1 as the shell opened it: >> appends, > has
// truncated, and a closed one is refused before anything is read.
TEST_F(CliStreamTest, StandardOutputIsWhatTheShellSetUp) {
  fs::create_symlink("/dev/stdout", path("link"));
  // However its name is spelt: the file standard output already is.
  for (const std::string name : {"//dev/stdout", "/dev/./stdout", "/dev/fd//1", "/proc/thread-self/fd/1", "link"}) {
    writeFile(path("all.bin"), "");
    EXPECT_EQ(shell("for i in 1 2 3; do brondel in.stack " + name + " >> all.bin || exit 9; done"), 0) << name;
    EXPECT_TRUE(readFile(path("all.bin")) == binary_ + binary_ + binary_) << name;
  }
  writeFile(path("all.bin"), "");
  EXPECT_EQ(shell("for i in 1 2 3; do brondel in.stack all.bin >> all.bin || exit 9; done"), 0);
  EXPECT_TRUE(readFile(path("all.bin")) == binary_ + binary_ + binary_);
  for (const std::string name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
    writeFile(path("all.bin"), "");
    EXPECT_EQ(shell("for i in 1 2 3; do brondel in.stack " + name + " >> all.bin || exit 9; done"), 0) << name;
    EXPECT_TRUE(readFile(path("all.bin")) == binary_ + binary_ + binary_) << name;
    writeFile(path("one.bin"), std::string(1000, 'x'));
    EXPECT_EQ(shell("brondel in.stack " + name + " > one.bin"), 0) << name;
    EXPECT_TRUE(readFile(path("one.bin")) == binary_) << name;
    EXPECT_EQ(shell("cat in.stack | brondel /dev/stdin " + name + " | cat > piped.bin"), 0) << name;
    EXPECT_TRUE(readFile(path("piped.bin")) == binary_) << name;
    EXPECT_EQ(shell("brondel in.stack " + name + " >&- 2> err.txt"), 98) << name;
    EXPECT_EQ(readFile(path("err.txt")), "error opening output file " + name + "\n");
  }
  EXPECT_EQ(shell("brondel /dev/stdin out.bin <&- 2> err.txt"), 99);
  EXPECT_EQ(readFile(path("err.txt")), "error opening input file /dev/stdin\n");
  EXPECT_FALSE(fs::exists(path("out.bin")));
}

// Writing the output would fill the input's own file or pipe: refused at
// once, never a wait for an end that the program itself prevents.
TEST_F(CliStreamTest, OutputThatFeedsTheInputIsRefused) {
  struct Row {
    std::string command;
    std::string message;
  };
  const Row rows[] = {
      {"mkfifo f && (cat in.stack > f &) && brondel f f", "error opening output file f (same file as the input)"},
      {"cat in.stack | brondel /dev/stdin /dev/stdin", "error opening output file /dev/stdin (same file as the input)"},
      {"cat in.stack | brondel /dev/stdin /dev/stdout >&-", "error opening output file /dev/stdout"},
      {"brondel in.stack /dev/stdout >> in.stack", "error opening output file /dev/stdout (same file as the input)"},
  };
  for (const Row& row : rows) {
    fs::remove(path("f"));
    EXPECT_EQ(shell("timeout 20 sh -c '" + row.command + " 2> err.txt'"), 98) << row.command;
    EXPECT_EQ(readFile(path("err.txt")), row.message + "\n") << row.command;
  }
  EXPECT_EQ(readFile(path("in.stack")), stack_);
}

// Once the outcome is known the program ends, whatever the input's
// writer does: here it writes everything and then stays idle. A write
// that fails late (the file size limit) finds readers waiting on the pipe.
TEST_F(CliStreamTest, EndsOnceTheOutcomeIsKnown) {
  const std::string plain = test::largeStack();
  const std::string gz = test::gzipBytes(plain, 1);
  const rlim_t late = 2'000'000;  // of the 2.4 MB the whole output would take
  const std::string tooLarge = "error writing output file out.bin: File too large";
  struct Row {
    std::string what;
    std::string input;
    std::string output;
    rlim_t limit;
    int status;
    std::string message;
  };
  const Row rows[] = {
      {"plain, file too large", plain, "out.bin", late, 97, tooLarge},
      {"gzip, file too large", gz, "out.bin", late, 97, tooLarge},
      {"plain, disk full", plain, "/dev/full", RLIM_INFINITY, 97,
       "error writing output file /dev/full: No space left on device"},
      {"gzip, output in a missing folder", gz, "no/such/out.bin", RLIM_INFINITY, 98,
       "error opening output file no/such/out.bin"},
  };
  for (const Row& row : rows) {
    test::IdleWriter writer(row.input);
    const auto child = start(writer, row.output, {SIGXFSZ}, "/dev/null", row.limit);
    ASSERT_TRUE(child->started());
    const std::optional<test::Ending> ending = child->waitFor(kPrompt);
    ASSERT_TRUE(ending.has_value()) << row.what << ": still waiting for the idle writer";
    EXPECT_EQ(ending->status, row.status) << row.what;
    EXPECT_EQ(readFile(path("err.txt")), row.message + "\n") << row.what;
  }
}

// A failed write leaves nothing that would pass for a whole stack: the
// file is emptied through the program's own descriptor, and removed when
// the run created it; a write past the file size limit is the write error
// it is, not a death by SIGXFSZ.
TEST_F(CliStreamTest, FailedWriteLeavesNoPlausibleOutput) {
  writeFile(path("large.stack"), test::largeStack());
  struct Row {
    std::string what;
    std::string setUp;                 // shell commands before the run
    std::string command;               // the run, "brondel" standing for the program
    std::string file;                  // the file written
    std::optional<std::string> after;  // its bytes afterwards; nothing: gone
    std::string message;
  };
  const std::string tooLarge = ": File too large";
  std::vector<Row> rows = {
      {"created, file too large", "", "ulimit -f 100; brondel large.stack new.bin", "new.bin", std::nullopt,
       "error writing output file new.bin" + tooLarge},
      {"truncated, file too large", "echo old > old.bin", "ulimit -f 100; brondel large.stack old.bin", "old.bin", "",
       "error writing output file old.bin" + tooLarge},
      {"through a symbolic link", "echo old > target.bin && ln -s target.bin soft.bin",
       "ulimit -f 100; brondel large.stack soft.bin", "target.bin", "",
       "error writing output file soft.bin" + tooLarge},
      {"standard output", "echo before > shell.bin", "ulimit -f 100; brondel large.stack /dev/stdout >> shell.bin",
       "shell.bin", "before\n", "error writing output file /dev/stdout" + tooLarge},
  };
  // A full file system, where this test may make a small one.
  const bool smallFileSystem =
      shell("mkdir -p small && mount -t tmpfs -o size=64k tmpfs small 2>/dev/null && echo x > small/probe") == 0;
  const std::shared_ptr<void> unmount(nullptr, [&](void*) {
    if (smallFileSystem) shell("umount small");
  });
  if (smallFileSystem) {
    rows.push_back({"disk full", "", "brondel large.stack small/new.bin", "small/new.bin", std::nullopt,
                    "error writing output file small/new.bin: No space left on device"});
  } else {
    std::cout << "no 64 KiB file system could be mounted here: the disk-full case is left out\n";
  }
  for (const Row& row : rows) {
    for (const char* name : {"new.bin", "old.bin", "target.bin", "soft.bin", "shell.bin"}) fs::remove(path(name));
    ASSERT_EQ(shell(row.setUp.empty() ? "true" : row.setUp), 0) << row.what;
    EXPECT_EQ(shell("(" + row.command + ") 2> err.txt"), 97) << row.what;
    EXPECT_EQ(readFile(path("err.txt")), row.message + "\n") << row.what;
    if (row.after) {
      EXPECT_EQ(readFile(path(row.file)), *row.after) << row.what;
    } else {
      EXPECT_FALSE(fs::exists(path(row.file))) << row.what;
    }
  }
}

// Once the bytes that have arrived decide the outcome, the program ends,
// however long the input's writer then stays idle: a stop in the last,
// partly filled chunk, in a short input, in the header, a rejected item
// whose next word decides (or a later word, after more that do not look
// like numbers), and a stop in each compressed format; on one
// CPU and on all of them.
TEST_F(CliStreamTest, AnswersOnceTheBytesDecide) {
  const std::string header = test::numberedHeader();
  const std::string late = test::largeStack() + "NaN 4 5\n";
  const std::string valuesEnd = "values end early in input file /dev/stdin at line ";
  struct Row {
    std::string what;
    std::string input;
    int status;
    std::string message;
  };
  const std::string lateMessage = valuesEnd + "37513: \"NaN\" is not a valid number in double precision";
  // The stop's piece whole, then part of a later one: the writer stalls
  // inside a piece the outcome does not need.
  std::string afterStop;
  for (int i = 0; i < 60'000; ++i) afterStop += "7.5 ";
  const auto cutInsideLastPieces = [](std::string bytes, const test::Starts& starts, std::size_t fromEnd) {
    const std::size_t piece = starts.size() - fromEnd;
    bytes.resize((starts[piece] + starts[piece + 1]) / 2);
    return bytes;
  };
  test::Starts members;
  const std::string bgzfCut = cutInsideLastPieces(test::bgzfBytes(late + afterStop, {32 << 10}, &members), members, 3);
  test::Starts frames;
  const std::string framesCut =
      cutInsideLastPieces(test::zstdFramesBytes(late + afterStop, {64 << 10}, true, &frames), frames, 2);
  const Row rows[] = {
      {"stop in the last chunk", late, 94, lateMessage},
      {"stop in a short input", header + "1 2 NaN 4 5\n", 94,
       valuesEnd + "13: \"NaN\" is not a valid number in double precision"},
      {"next word decides", header + "1 2 NaN 3", 94,
       valuesEnd + "13: \"NaN\" is not a valid number in double precision"},
      {"words after an end marker, then a number", header + "1 2 END of run\n--- # 3", 94,
       valuesEnd + "13: \"END\" is not a valid number in double precision"},
      {"gzip: words after an end marker, then a number", test::gzipBytes(test::largeStack() + "END of run\n--- 4\n"),
       94, valuesEnd + "37513: \"END\" is not a valid number in double precision"},
      {"header number", "ns 1,5\n", 95,
       "incomplete header in input file /dev/stdin at line 1: \"1,5\" is not a valid number in double precision"},
      {"header number before blanks", "ns 1\nnr 2-3   ", 95,
       "incomplete header in input file /dev/stdin at line 2: \"2-3\" is not a valid number in double precision"},
      {"gzip", test::gzipBytes(late), 94, lateMessage},
      {"zstd", test::zstdBytes(late), 94, lateMessage},
      {"xz", test::xzBytes(late), 94, lateMessage},
      {"xz of many blocks, decoded on every CPU", test::xzBlocksBytes(late, 64 << 10), 94, lateMessage},
      {"bzip2", test::bzip2Bytes(late), 94, lateMessage},
      {"zstd of many frames, decoded on every CPU", test::zstdFramesBytes(late, {64 << 10}, true), 94, lateMessage},
      {"BGZF, decoded on every CPU", test::bgzfBytes(late, {32 << 10}), 94, lateMessage},
      {"bzip2 of many blocks, decoded on every CPU", test::bzip2Bytes(late, 1), 94, lateMessage},
      {"BGZF cut inside a member after the stop's", bgzfCut, 94, lateMessage},
      {"zstd frames cut inside a frame after the stop's", framesCut, 94, lateMessage},
      {"bzip2 damaged in a middle block", test::damagedBzip2Bytes(test::largeStack()), 96,
       "error reading input file /dev/stdin: corrupt bzip2 data"},
      {"BGZF damaged in a middle member", test::damagedBgzfBytes(test::largeStack()), 96,
       "error reading input file /dev/stdin: corrupt gzip data"},
  };
  for (const bool oneCpu : {true, false}) {
    for (const Row& row : rows) {
      const std::string where = row.what + (oneCpu ? ", one CPU" : ", all CPUs");
      test::IdleWriter writer(row.input);
      test::ChildProcess::Setup setup;
      setup.directory = dir_.string();
      setup.standardInput = writer.readEnd();
      setup.standardError = path("err.txt");
      std::vector<std::string> args{test::programUnderTest(), "/dev/stdin", "out.bin"};
      if (oneCpu) args.insert(args.begin(), {"/usr/bin/taskset", "-c", "0"});
      test::ChildProcess child(args, setup);
      writer.closeReadEnd();
      const std::optional<test::Ending> ending = child.waitFor(kPrompt);
      ASSERT_TRUE(ending.has_value()) << where << ": still waiting for the idle writer";
      EXPECT_EQ(ending->status, row.status) << where;
      EXPECT_EQ(readFile(path("err.txt")), row.message + "\n") << where;
    }
  }
}

// Memory that cannot be had never aborts the program: with a limit on its
// address space it converts on fewer threads where that will do, and
// otherwise says so in one line with its own status, the output handled as
// after a failed write (untouched when the header was not read, emptied
// once opened). The limits span both; more memory never turns a run that
// converted into one that does not (a thread that cannot start once held
// the memory it was to use).
TEST_F(CliStreamTest, MemoryThatCannotBeHad) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space limit";
#endif
  const std::string plain = test::largeStack() + test::largeStack().substr(test::numberedHeader().size());
  writeFile(path("large.stack"), plain);
  writeFile(path("small.stack.gz"), test::gzipBytes(stack_));
  const struct {
    std::string input;
    std::string expected;
  } files[] = {{"large.stack", test::convertBytes(plain, Format::Double).bytes}, {"small.stack.gz", binary_}};
  for (const auto& file : files) {
    for (const std::string cpus : {"", "taskset -c 0 "}) {
      int converted = 0;
      int refused = 0;
      for (int kib = 6000; kib <= 14000; kib += 250) {
        const std::string where = cpus + file.input + ", ulimit -v " + std::to_string(kib);
        writeFile(path("old.bin"), "old");
        const int status =
            shell("(ulimit -v " + std::to_string(kib) + "; " + cpus + "brondel " + file.input + " old.bin) 2> err.txt");
        const std::string message = readFile(path("err.txt"));
        const std::string output = readFile(path("old.bin"));
        if (status == 0) {
          ++converted;
          EXPECT_EQ(message, "") << where;
          EXPECT_TRUE(output == file.expected) << where;
        } else if (status == 93) {
          ++refused;
          EXPECT_EQ(converted, 0) << where << ": refused with more memory than a run that converted";
          EXPECT_EQ(message, "not enough memory to convert input file " + file.input + "\n") << where;
          EXPECT_TRUE(output == "old" || output.empty()) << where << ": " << output.size() << " bytes left";
        } else if (converted == 0) {
          // Too little for the system to load the program (or taskset) at all.
          EXPECT_TRUE(status == 127 || status == 134 || status == 1) << where << ": " << message;
        } else {
          ADD_FAILURE() << where << ": status " << status << ": " << message;
        }
      }
      EXPECT_GT(converted, 0) << cpus << file.input;
      EXPECT_GT(refused, 0) << cpus << file.input;
    }
  }
}

// Under every limit on the address space, all CPUs give what one CPU gives
// or better: decoding threads, like the conversion's, give way to memory.
// Plain input and each format, files of many pieces included; the limits
// span the least a run needs to well past what decoding on every thread
// would take unbounded, and around the least one CPU needs in steps of
// 250 KiB: a fixed cost of a second CPU shows only there.
struct SweptFile {
  std::string what;
  std::string (*compress)(const std::string& plain);
};

void PrintTo(const SweptFile& file, std::ostream* os) { *os << file.what; }

const SweptFile kSweptFiles[] = {
    {"plain", [](const std::string& plain) { return plain; }},
    {"gzip", [](const std::string& plain) { return test::gzipBytes(plain); }},
    {"zstd frames", [](const std::string& plain) { return test::zstdFramesBytes(plain, {1 << 20}); }},
    {"BGZF", [](const std::string& plain) { return test::bgzfBytes(plain, {60'000}); }},
    {"xz of many blocks", [](const std::string& plain) { return test::xzBlocksBytes(plain, 1 << 20); }},
    {"bzip2 of many blocks", [](const std::string& plain) { return test::bzip2Bytes(plain, 9); }},
    {"bzip2 of small blocks", [](const std::string& plain) { return test::bzip2Bytes(plain, 1); }},
};

// One file a test, so that the sweeps run side by side.
class MemorySweep : public CliStreamTest, public testing::WithParamInterface<SweptFile> {};

TEST_P(MemorySweep, MoreCpusNeverNeedMoreMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space limit";
#endif
  std::string plain = test::largeStack();
  for (int copies = 0; copies < 4; ++copies) plain += test::largeStack().substr(test::numberedHeader().size());
  const std::string expected = test::convertBytes(plain, Format::Double).bytes;
  const std::string& what = GetParam().what;
  writeFile(path("in"), GetParam().compress(plain));
  std::vector<int> limits;
  for (int kib = 8000; kib <= 68000; kib += 4000) limits.push_back(kib);
  std::optional<int> leastForOneCpu;
  for (std::size_t i = 0; i < limits.size(); ++i) {
    const int kib = limits[i];
    const std::string where = what + ", ulimit -v " + std::to_string(kib);
    const std::string limit = "(ulimit -v " + std::to_string(kib) + "; ";
    const int oneCpu = shell(limit + "taskset -c 0 brondel in one.bin) 2> /dev/null");
    const int allCpus = shell(limit + "brondel in all.bin) 2> err.txt");
    if (oneCpu == 0) {
      EXPECT_EQ(allCpus, 0) << where << ": " << readFile(path("err.txt"));
      if (!leastForOneCpu) {
        leastForOneCpu = kib;
        for (int fine = kib - 3750; fine <= kib + 1000; fine += 250) limits.push_back(fine);
      }
    }
    if (allCpus == 0) {
      EXPECT_TRUE(readFile(path("all.bin")) == expected) << where;
    } else if (allCpus == 93) {
      EXPECT_EQ(readFile(path("err.txt")), "not enough memory to convert input file in\n") << where;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(CliStreamTest, MemorySweep, testing::ValuesIn(kSweptFiles));

// Damaged archives as users meet them, converted by the program on one
// CPU, on every CPU and through a pipe: the same status, message and
// output each way. Corrupt data keeps only what a checksum vouched for
// (nothing, the output removed, when not even the header's text); a later
// bzip2 stream is held to its own level.
TEST_F(CliStreamTest, DamagedArchiveAlikeOnEveryCpuCountAndThroughAPipe) {
  const std::string text = test::largeStack().substr(0, 600'000) + "\n";
  const std::string firstPart = text.substr(0, 200'000);
  const std::string laterPart = text.substr(200'000, 176'000);  // one block of 176 kB at level 9
  std::string claimsLevel1 = test::bzip2Bytes(laterPart, 9);
  claimsLevel1[3] = '1';
  const std::string blocks = test::bzip2Bytes(text, 1);
  const std::vector<std::uint64_t> blockBits = test::bitsOfMagic(blocks, test::kBzip2BlockMagic);
  ASSERT_GE(blockBits.size(), 4U);
  std::string thirdBlockDamaged = blocks;
  const std::size_t inThird = (blockBits[2] + blockBits[3]) / 16;
  thirdBlockDamaged[inThird] = static_cast<char>(thirdBlockDamaged[inThird] ^ 0x55);
  const auto reference = test::makeLibbz2Decoder();
  const std::size_t beforeThird =
      test::runDecoder(*reference, std::string_view(blocks).substr(0, blockBits[2] / 8 + 1), 1 << 20, 1 << 20)
          .decoded.size();
  std::string gzipDamaged = test::gzipBytes(text);
  gzipDamaged[gzipDamaged.size() / 2] = static_cast<char>(gzipDamaged[gzipDamaged.size() / 2] ^ 0x55);
  struct Row {
    std::string what;
    std::string input;
    std::string reason;
    std::optional<std::string> keptText;  // whose values stand; none: the output is removed
  };
  const Row rows[] = {
      {"a level 9 stream, then one that says level 1 and holds 176 kB", test::bzip2Bytes(firstPart, 9) + claimsLevel1,
       "corrupt bzip2 data", firstPart},
      {"bzip2 blocks of 100 kB, the third damaged", thirdBlockDamaged, "corrupt bzip2 data",
       text.substr(0, beforeThird)},
      {"one gzip member, damaged", gzipDamaged, "corrupt gzip data", std::nullopt},
  };
  const std::string ways[] = {"taskset -c 0 brondel in out.bin", "brondel in out.bin",
                              "cat in | taskset -c 0 brondel /dev/stdin out.bin",
                              "cat in | brondel /dev/stdin out.bin"};
  for (const Row& row : rows) {
    writeFile(path("in"), row.input);
    std::optional<std::string> expected;
    if (row.keptText) {
      // The values of an input that failed where the checks stop vouching.
      test::FailingSource failing(*row.keptText, row.keptText->size());
      io::StringSink sink;
      convertStack(failing, sink, Format::Double);
      expected = sink.bytes;
    }
    for (const std::string& way : ways) {
      fs::remove(path("out.bin"));
      const std::string where = row.what + ": " + way;
      EXPECT_EQ(shell(way + " 2> err.txt"), 96) << where;
      const std::string name = way.find("cat") == 0 ? "/dev/stdin" : "in";
      EXPECT_EQ(readFile(path("err.txt")), "error reading input file " + name + ": " + row.reason + "\n") << where;
      EXPECT_EQ(fs::exists(path("out.bin")), expected.has_value()) << where;
      if (expected) {
        EXPECT_TRUE(readFile(path("out.bin")) == *expected) << where << ": " << fs::file_size(path("out.bin"));
      }
    }
  }
}

// What has arrived is converted: the header of a compressed stack read
// from a pipe whose writer then idles opens the output, as for plain text.
TEST_F(CliStreamTest, ConvertsWhatHasArrived) {
  for (const std::string& input : {stack_, test::gzipBytes(stack_), test::zstdBytes(stack_)}) {
    fs::remove(path("out.bin"));
    test::IdleWriter writer(input);
    const auto child = start(writer, "out.bin");
    EXPECT_TRUE(appears("out.bin")) << "the header is whole; the output must be open";
    writer.release();
    const std::optional<test::Ending> ending = child->waitFor(kPrompt);
    ASSERT_TRUE(ending.has_value());
    EXPECT_EQ(ending->status, 0);
    EXPECT_TRUE(readFile(path("out.bin")) == binary_);
  }
}

// A signal mid-run leaves nothing that would pass for a whole stack: the
// file written is emptied through the program's own descriptor, whatever
// name or link reaches it, back to what it held before the run (standard
// output opened by >>); its name is removed when the run created it. The
// program then ends as the signal does.
TEST_F(CliStreamTest, InterruptedRunLeavesNoPlausibleOutput) {
  const std::string plain = test::largeStack();
  struct Row {
    std::string what;
    std::string output;                // the name given to the program
    std::string standardOutput;        // "" for /dev/null
    std::string file;                  // the file the data lands in
    std::optional<std::string> after;  // its bytes afterwards; nothing: gone
    std::string alsoKept;              // a name that must still exist
  };
  const Row rows[] = {
      {"created", "new.bin", "", "new.bin", std::nullopt, ""},
      {"truncated", "old.bin", "", "old.bin", "", ""},
      {"through a symbolic link", "soft.bin", "", "target.bin", "", "soft.bin"},
      {"through a second hard link", "hard.bin", "", "old.bin", "", "hard.bin"},
      {"standard output appended to", "/dev/stdout", "shell.bin", "shell.bin", "before", ""},
      {"standard output by another name", "//dev/./stdout", "shell.bin", "shell.bin", "before", ""},
  };
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    for (const Row& row : rows) {
      for (const char* name : {"new.bin", "soft.bin", "hard.bin"}) fs::remove(path(name));
      writeFile(path("old.bin"), "old");
      writeFile(path("target.bin"), "old");
      writeFile(path("shell.bin"), "before");
      fs::create_symlink("target.bin", path("soft.bin"));
      fs::create_hard_link(path("old.bin"), path("hard.bin"));
      const std::string where = row.what + ", " + strsignal(signal);
      test::IdleWriter writer(plain);
      const bool toShell = !row.standardOutput.empty();
      const auto child =
          start(writer, row.output, {}, toShell ? path(row.standardOutput) : "/dev/null", RLIM_INFINITY, toShell);
      ASSERT_TRUE(appears(row.file, toShell ? "before" : "old")) << where;  // the values are being converted
      child->signal(signal);
      const std::optional<test::Ending> ending = child->waitFor(kPrompt);
      ASSERT_TRUE(ending.has_value()) << where;
      EXPECT_EQ(ending->signal, signal) << where;
      if (row.after) {
        const std::string bytes = readFile(path(row.file));
        EXPECT_TRUE(bytes == *row.after) << where << ": " << bytes.size() << " bytes left";
      } else {
        EXPECT_FALSE(fs::exists(path(row.file))) << where;
      }
      if (!row.alsoKept.empty()) {
        EXPECT_TRUE(fs::exists(fs::symlink_status(path(row.alsoKept)))) << where;
      }
      EXPECT_EQ(readFile(path("err.txt")), "") << where;
    }
  }
}

// On several CPUs the workers write the output themselves: an
// interruption that comes while one of their writes is under way must
// still leave no byte, so it waits for that write before it empties the
// file. Read from a file, the workers write all the time; each round
// interrupts a run well into its values.
TEST_F(CliStreamTest, InterruptionLeavesNothingOfAWorkersWrite) {
  std::string plain = test::largeStack();
  for (int copies = 0; copies < 15; ++copies) plain += test::largeStack().substr(test::numberedHeader().size());
  writeFile(path("large.stack"), plain);
  for (int round = 0; round < 20; ++round) {
    const bool created = round % 2 == 0;
    fs::remove(path("out.bin"));
    if (!created) writeFile(path("out.bin"), "old");
    test::ChildProcess::Setup setup;
    setup.directory = dir_.string();
    setup.standardError = path("err.txt");
    test::ChildProcess child({test::programUnderTest(), "large.stack", "out.bin"}, setup);
    const auto deadline = std::chrono::steady_clock::now() + kPrompt;
    std::error_code ignored;
    while (fs::file_size(path("out.bin"), ignored) < 1'000'000 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    child.signal(SIGTERM);
    const std::optional<test::Ending> ending = child.waitFor(kPrompt);
    ASSERT_TRUE(ending.has_value()) << round;
    if (ending->signal != SIGTERM) continue;  // it ended before the signal came: nothing to check
    if (created) {
      EXPECT_FALSE(fs::exists(path("out.bin"))) << round;
    } else {
      EXPECT_EQ(fs::file_size(path("out.bin")), 0U) << round;
    }
  }
}

// A run that ends by a signal leaves no stack, up to the moment its status
// would be 0: also while the output is closed, which on some file systems
// writes a truncated file out and takes a while. Each round signals the
// run a little later after the whole stack is written: the close about to
// begin, under way, or done.
TEST_F(CliStreamTest, SignalDuringTheLastCloseLeavesNoStack) {
  std::string plain = test::largeStack();
  for (int copies = 0; copies < 7; ++copies) plain += test::largeStack().substr(test::numberedHeader().size());
  writeFile(path("large.stack"), plain);
  test::ChildProcess::Setup setup;
  setup.directory = dir_.string();
  setup.standardError = path("err.txt");
  const auto run = [&setup] {
    return std::make_unique<test::ChildProcess>(
        std::vector<std::string>{test::programUnderTest(), "large.stack", "out.bin"}, setup);
  };
  ASSERT_EQ(run()->waitFor(kPrompt).value_or(test::Ending{}).status, 0);
  const std::uintmax_t whole = fs::file_size(path("out.bin"));
  int signalled = 0;
  for (int round = 0; round < 24; ++round) {
    writeFile(path("out.bin"), "old");  // an existing output: emptied, never removed
    const auto child = run();
    const auto deadline = std::chrono::steady_clock::now() + kPrompt;
    std::error_code ignored;
    while (fs::file_size(path("out.bin"), ignored) < whole && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500 * round));
    child->signal(SIGTERM);
    const std::optional<test::Ending> ending = child->waitFor(kPrompt);
    ASSERT_TRUE(ending.has_value()) << round;
    if (ending->signal == SIGTERM) {
      ++signalled;
      EXPECT_EQ(fs::file_size(path("out.bin")), 0U) << "round " << round << ": a stack left by a signalled run";
    } else {
      EXPECT_EQ(ending->status, 0) << round;
      EXPECT_EQ(fs::file_size(path("out.bin")), whole) << round;
    }
  }
  std::cout << signalled << " of 24 runs ended by the signal\n";
}

TEST_F(CliStreamTest, SignalsLeaveAloneWhatTheRunDidNotCreate) {
  // The header still being read: the output is not opened yet.
  {
    writeFile(path("out.bin"), "old");
    test::IdleWriter writer("k1 1\nk2 2\n");
    const auto child = start(writer, "out.bin");
    std::this_thread::sleep_for(200ms);
    child->signal(SIGTERM);
    const std::optional<test::Ending> ending = child->waitFor(kPrompt);
    ASSERT_TRUE(ending.has_value());
    EXPECT_EQ(ending->signal, SIGTERM);
    EXPECT_EQ(readFile(path("out.bin")), "old");
  }
  // Standard output, which the shell opened: never removed.
  {
    test::IdleWriter writer(stack_);
    const auto child = start(writer, "/dev/stdout", {}, path("shell.bin"));
    std::this_thread::sleep_for(200ms);
    child->signal(SIGTERM);
    const std::optional<test::Ending> ending = child->waitFor(kPrompt);
    ASSERT_TRUE(ending.has_value());
    EXPECT_EQ(ending->signal, SIGTERM);
    EXPECT_TRUE(fs::exists(path("shell.bin")));
    EXPECT_EQ(readFile(path("shell.bin")), "");
  }
  // A signal ignored when the program started stays ignored.
  {
    test::IdleWriter writer(stack_);
    const auto child = start(writer, "out.bin", {SIGINT});
    ASSERT_TRUE(appears("out.bin"));
    child->signal(SIGINT);
    EXPECT_FALSE(child->waitFor(300ms).has_value()) << "an ignored SIGINT ended the run";
    writer.release();
    const std::optional<test::Ending> ending = child->waitFor(kPrompt);
    ASSERT_TRUE(ending.has_value());
    EXPECT_EQ(ending->status, 0);
    EXPECT_TRUE(readFile(path("out.bin")) == binary_);
  }
}

}  // namespace
}  // namespace brondel
