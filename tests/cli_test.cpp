// The program as users run it: arguments, files, messages and exit statuses.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "cli/format_option.h"
#include "compress_support.h"
#include "program_under_test.h"
#include "temp_dir.h"
#include "test_support.h"

namespace brondel {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

struct RunResult {
  int status;
  std::string out;
  std::string err;
};

using test::readFile;
using test::writeFile;

class CliTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    writeFile(path("in.stack"), test::smallStack());
  }

  // Runs the program with `args` in the test's folder. Its standard input
  // is `piped` through a pipe when given, else the null device.
  RunResult run(const std::vector<std::string>& args, const std::optional<std::string>& piped = std::nullopt) const {
    std::vector<std::string> all{test::programUnderTest()};
    all.insert(all.end(), args.begin(), args.end());
    test::ChildSetup setup;
    setup.directory = test::utf8Name(dir_);
    setup.standardOutput = path(".stdout");
    setup.standardError = path(".stderr");
    std::optional<test::IdleWriter> writer;
    if (piped) {
      writer.emplace(*piped);
      setup.standardInput = writer->readEnd();
    }
    test::ChildProcess child(all, setup);
    if (writer) {
      writer->closeReadEnd();
      writer->release();  // everything written, then the end
    }
    const std::optional<test::Ending> ending = child.waitFor(std::chrono::minutes(2));
    RunResult result{ending && ending->signal == 0 ? ending->status : -1, readFile(setup.standardOutput),
                     readFile(setup.standardError)};
    fs::remove(test::utf8Path(setup.standardOutput));
    fs::remove(test::utf8Path(setup.standardError));
    return result;
  }
};

const std::string kUsage =
    "converting stacks in ascii format into stacks in binary format for Tarkel\n"
    "usage: Brondel <input stack in ascii format> <output stack in binary format> [-f:s|d]\n"
    "-f:s|d output format. t=text (with double precision, this is default), s=single precision, d=double "
    "precision\n";

TEST_F(CliTest, UsageWithFewerThanTwoArguments) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"in.stack"}}) {
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "no file may be created";
}

// Every third argument that holds "-f:", through the program: the output
// length shows the precision; text is refused before any file is touched.
TEST_F(CliTest, FormatOptionSelectsPrecision) {
  struct Row {
    std::vector<std::string> extra;
    FormatOption format;
  };
  const Row rows[] = {{{}, Format::Double},          {{"-f:s"}, Format::Single}, {{"-f:d"}, Format::Double},
                      {{"-f:t"}, kTextFormat},       {{"-f:"}, kTextFormat},     {{"-f:single"}, Format::Single},
                      {{"-f:ss"}, Format::Single},   {{"-f:S"}, kTextFormat},    {{"abc-f:s"}, Format::Single},
                      {{"x:d-f:s"}, Format::Double}, {{"a:-f:s"}, kTextFormat}};
  for (const Row& row : rows) {
    writeFile(path("out.bin"), "old");
    std::vector<std::string> args{"in.stack", "out.bin"};
    args.insert(args.end(), row.extra.begin(), row.extra.end());
    const RunResult r = run(args);
    const std::string label = row.extra.empty() ? "(none)" : row.extra.front();
    if (row.format == kTextFormat) {
      EXPECT_EQ(r.status, 2) << label;
      EXPECT_EQ(r.err, "output format text is not supported, use -f:s or -f:d\n") << label;
      EXPECT_EQ(readFile(path("out.bin")), "old") << label << ": output must stay untouched";
    } else {
      EXPECT_EQ(r.status, 0) << label;
      EXPECT_EQ(r.err, "") << label;
      EXPECT_EQ(readFile(path("out.bin")),
                test::binaryOf(*row.format, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 1.5, -2}))
          << label;
    }
    EXPECT_EQ(r.out, "") << label;
  }
}

// Arguments that are not what they look like: a wildcard the shell
// expanded into several stacks, an option in the output's place, an option
// spelt otherwise. One line says why, the usage text follows, status 1, and
// no file is opened, created or changed.
TEST_F(CliTest, ArgumentsThatAreNotWhatTheyLookLikeAreRefused) {
  writeFile(path("run1.stack"), test::numberedHeader());
  writeFile(path("run2.stack"), "kept 2");
  writeFile(path("run3.stack"), "kept 3");
  struct Row {
    std::vector<std::string> args;
    std::string reason;
  };
  const std::string tooMany = "too many arguments (4): give an input, an output and at most one of -f:s and -f:d\n";
  const Row rows[] = {
      {{"run1.stack", "run2.stack", "run3.stack"}, "\"run3.stack\" is no format option: use -f:s or -f:d\n"},
      {{"run1.stack", "run2.stack", "run3.stack", "-f:s"}, tooMany},
      {{"run1.stack", "run2.stack", "-f:s", "-f:d"}, tooMany},
      {{"run1.stack", "-f:s"}, "\"-f:s\" is a format option, not an output name: name the output first\n"},
      {{"run1.stack", "-f:d", "-f:s"}, "\"-f:d\" is a format option, not an output name: name the output first\n"},
      {{"run1.stack", "new.bin", "-F:s"}, "\"-F:s\" is no format option: use -f:s or -f:d\n"},
      {{"run1.stack", "new.bin", "-s"}, "\"-s\" is no format option: use -f:s or -f:d\n"},
      {{"run1.stack", "new.bin", "--single"}, "\"--single\" is no format option: use -f:s or -f:d\n"},
      {{"run1.stack", "new.bin", ""}, "\"\" is no format option: use -f:s or -f:d\n"},
      {{"run1.stack", "new.bin", "s\n"}, "\"s\\x0A\" is no format option: use -f:s or -f:d\n"},
  };
  for (const Row& row : rows) {
    const RunResult r = run(row.args);
    EXPECT_EQ(r.status, 1) << row.reason;
    EXPECT_EQ(r.err, row.reason);
    EXPECT_EQ(r.out, kUsage) << row.reason;
  }
  EXPECT_EQ(readFile(path("run2.stack")), "kept 2");
  EXPECT_EQ(readFile(path("run3.stack")), "kept 3");
  EXPECT_FALSE(fs::exists(path("new.bin")));
  EXPECT_FALSE(fs::exists(path("-f:s")));
}

TEST_F(CliTest, HelpAndVersion) {
  for (const std::string help : {"--help", "-h"}) {
    const RunResult r = run({help});
    EXPECT_EQ(r.status, 0) << help;
    EXPECT_EQ(r.err, "") << help;
    // It says what the program does: binary64 is the default, text no output at all.
    EXPECT_TRUE(r.out.starts_with("converting stacks in ascii format into stacks in binary format for Tarkel\n"));
    EXPECT_NE(r.out.find("-f:d   double precision: IEEE 754 binary64, 8 bytes a number (the default)\n"),
              std::string::npos);
    EXPECT_EQ(r.out.find("text ("), std::string::npos) << r.out;
    for (const std::string status : {"0 ", "1 ", "2 ", "93 ", "94 ", "95 ", "96 ", "97 ", "98 ", "99 "}) {
      EXPECT_TRUE(r.out.find(" " + status) != std::string::npos || r.out.find("\n" + status) != std::string::npos)
          << status;
    }
  }
  const RunResult r = run({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "brondel " BRONDEL_VERSION "\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(CliTest, SuccessIsSilentAndTruncatesExistingOutput) {
  writeFile(path("out.bin"), std::string(5000, 'x'));
  const RunResult r = run({"in.stack", "out.bin", "-f:s"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(readFile(path("out.bin")).size(), 56U);
}

TEST_F(CliTest, InputThatCannotBeOpened) {
  fs::create_directory(path("folder"));
  writeFile(path("kept.bin"), "kept");
  struct Row {
    std::string input;
    std::string output;
  };
  const Row rows[] = {{"missing.stack", "kept.bin"},
                      {"missing.stack", "never.bin"},
                      {"", "kept.bin"},
                      {"folder", "kept.bin"},
                      {"folder", "never.bin"}};
  for (const Row& row : rows) {
    const RunResult r = run({row.input, row.output});
    EXPECT_EQ(r.status, 99) << row.input;
    EXPECT_EQ(r.err, "error opening input file " + row.input + "\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(readFile(path("kept.bin")), "kept");
  EXPECT_FALSE(fs::exists(path("never.bin")));
}

TEST_F(CliTest, OutputThatCannotBeOpened) {
  for (const std::string& output : {std::string("no/such/dir/out.bin"), std::string("")}) {
    const RunResult r = run({"in.stack", output});
    EXPECT_EQ(r.status, 98);
    EXPECT_EQ(r.err, "error opening output file " + output + "\n");
  }
}

// A name is shown with its control bytes escaped, so that every message
// stays one line and cannot drive the terminal, and with every byte that
// is not part of well-formed UTF-8 escaped (a lone surrogate's, as a
// Windows name may hold), so that it stays valid UTF-8; other bytes stand
// as they are.
TEST_F(CliTest, NamesInMessagesStayOnOneLine) {
  writeFile(path("short \xC3\xA9t\xC3\xA9.stack"), "a 1\n");
  struct Row {
    std::string input;
    std::string output;
    int status;
    std::string message;
  };
  const Row rows[] = {
      {"in\nput\x1B[31m", "out.bin", 99, "error opening input file in\\x0Aput\\x1B[31m"},
      {"in.stack", "no\tdir/o\x7F.bin", 98, "error opening output file no\\x09dir/o\\x7F.bin"},
      {"short \xC3\xA9t\xC3\xA9.stack", "out.bin", 95,
       "incomplete header in input file short \xC3\xA9t\xC3\xA9.stack: input ends after 1 of the 12 header entries"},
#ifndef _WIN32  // names that are no UTF-8 cannot be passed to a Windows program
      {"in\xED\xA0\x80put\xF0\x9F\x98\x80", "out.bin", 99,
       "error opening input file in\\xED\\xA0\\x80put\xF0\x9F\x98\x80"},
      {"a\xFF\xC2\x9B[1m\xE2\x82", "out.bin", 99, "error opening input file a\\xFF\\xC2\\x9B[1m\\xE2\\x82"},
#endif
  };
  for (const Row& row : rows) {
    const RunResult r = run({row.input, row.output});
    EXPECT_EQ(r.status, row.status) << row.message;
    EXPECT_EQ(r.err, row.message + "\n");
  }
}

TEST_F(CliTest, OutputThatIsTheInputIsRefused) {
  const std::string original = readFile(path("in.stack"));
  fs::create_hard_link(dir_ / "in.stack", dir_ / "hard.stack");
  std::vector<std::string> outputs = {"in.stack", "./in.stack", "hard.stack"};
#ifndef _WIN32
  fs::create_symlink("in.stack", dir_ / "soft.stack");  // Windows allows these to administrators only
  outputs.push_back("soft.stack");
#endif
  for (const std::string& output : outputs) {
    const RunResult r = run({"in.stack", output});
    EXPECT_EQ(r.status, 98) << output;
    EXPECT_EQ(r.err, "error opening output file " + output + " (same file as the input)\n");
    EXPECT_EQ(readFile(path("in.stack")), original) << output;
  }
}

// Failures found once the input is open. The header is read before the
// output is opened, so a failure there leaves the output as it was.
TEST_F(CliTest, FailuresAfterOpeningHaveTheirOwnStatus) {
  writeFile(path("short.stack"), "a 1\nb 2\nc 3\n");
  writeFile(path("early.stack"), test::numberedHeader() + "1.5\n2.5 NaN 4\n");
  struct Row {
    std::string input;
    std::string output;
    int status;
    std::string message;
    std::string outputAfter;  // "" for an output the run never touched
  };
  const std::string values = test::binaryOf(Format::Double, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  const std::string shortHeader = ": input ends after 3 of the 12 header entries\n";
  std::vector<Row> rows = {
      {"short.stack", "kept.bin", 95, "incomplete header in input file short.stack" + shortHeader, ""},
      {"short.stack", "never.bin", 95, "incomplete header in input file short.stack" + shortHeader, ""},
      // The header comes before the output's open, so its failure is the one reported.
      {"short.stack", "no/such/dir/out.bin", 95, "incomplete header in input file short.stack" + shortHeader, ""},
      {"early.stack", "out.bin", 94,
       "values end early in input file early.stack at line 14: \"NaN\" is not a valid number in double precision\n",
       values + test::binaryOf(Format::Double, {1.5, 2.5})},
  };
#ifndef _WIN32
  // Devices that fail every write and every read.
  rows.push_back({"in.stack", "/dev/full", 97, "error writing output file /dev/full: No space left on device\n", ""});
  rows.push_back(
      {"/proc/self/mem", "kept.bin", 96, "error reading input file /proc/self/mem: Input/output error\n", ""});
#endif
  for (const Row& row : rows) {
    writeFile(path("kept.bin"), "kept");
    const RunResult r = run({row.input, row.output});
    EXPECT_EQ(r.status, row.status) << row.input;
    EXPECT_EQ(r.err, row.message);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readFile(path("kept.bin")), "kept") << row.input;
    if (!row.outputAfter.empty()) {
      EXPECT_EQ(readFile(path(row.output)), row.outputAfter) << row.input;
    }
  }
  EXPECT_FALSE(fs::exists(path("never.bin")));
}

// brondel old.bin data.stack: the binary stack is no ASCII stack, so the
// run stops at its header and the ASCII stack named as output keeps every byte.
TEST_F(CliTest, SwappedArgumentsLeaveTheStackUntouched) {
  ASSERT_EQ(run({"in.stack", "old.bin", "-f:s"}).status, 0);
  const std::string stack = readFile(path("in.stack"));
  const std::string binary = readFile(path("old.bin"));
  for (const char* option : {"-f:s", "-f:d"}) {
    const RunResult r = run({"old.bin", "in.stack", option});
    EXPECT_EQ(r.status, 95) << option;
    EXPECT_EQ(r.err.rfind("incomplete header in input file old.bin at line 1: \"", 0), 0U) << r.err;
    EXPECT_EQ(readFile(path("in.stack")), stack) << option;
    EXPECT_EQ(readFile(path("old.bin")), binary) << option;
  }
}

// The early-end report: the line counts line feeds only, the word is the
// whole run around the rejected bytes, shown escaped and cut.
TEST_F(CliTest, EarlyEndNamesLineAndWord) {
  struct Row {
    std::string values;
    std::string option;
    std::string report;  // "" when the run is silent
  };
  const std::string cut = "x" + std::string(45, '0');
  const Row rows[] = {
      {"1 2,5 3\n", "-f:d", "at line 13: \"2,5\" is not a valid number in double precision"},
      {"1\r\n2\r\n1e39\r\n", "-f:s", "at line 15: \"1e39\" is not a valid number in single precision"},
      {"1\n\n\n" + cut + "\n2\n", "-f:d",
       "at line 16: \"x" + std::string(39, '0') + "...\" is not a valid number in double precision"},
      {"1 a\"b\\\x01\xff 7\n", "-f:s",
       "at line 13: \"a\\x22b\\x5C\\x01\\xFF\" is not a valid number in single precision"},
      {"1 3-4 5\n", "-f:d", "at line 13: \"3-4\" is not a valid number in double precision"},
      {"7\n1.000000-100\n", "-f:s", "at line 14: \"1.000000-100\" is not a valid number in single precision"},
      {"1 2 END\n", "-f:d", ""},
      {"1 2\n---\n", "-f:d", ""},
  };
  for (const Row& row : rows) {
    writeFile(path("values.stack"), test::numberedHeader() + row.values);
    const RunResult r = run({"values.stack", "out.bin", row.option});
    if (row.report.empty()) {
      EXPECT_EQ(r.status, 0) << row.values;
      EXPECT_EQ(r.err, "") << row.values;
    } else {
      EXPECT_EQ(r.status, 94) << row.values;
      EXPECT_EQ(r.err, "values end early in input file values.stack " + row.report + "\n");
    }
  }
}

// A stack large enough for the program to convert it on every CPU it may
// use, with its values ending early near the end: the same bytes and report
// as the literal model.
TEST_F(CliTest, LargeStackMatchesTheModel) {
  std::string ascii = test::numberedHeader();
  for (int i = 0; i < 200000; ++i)
    ascii += std::to_string(i * 7) + "." + std::to_string(i % 1000) + (i % 9 == 8 ? "\n" : " ");
  ascii += "2,5 3\n";
  writeFile(path("large.stack"), ascii);
  const model::ModelResult expected = model::convertLiterally(ascii, Format::Double);
  ASSERT_EQ(expected.status, model::ModelStatus::EarlyEnd);
  const RunResult r = run({"large.stack", "large.bin"});
  EXPECT_EQ(r.status, 94);
  EXPECT_EQ(r.err, "values end early in input file large.stack at line " + std::to_string(expected.earlyEnd.line) +
                       ": \"2,5\" is not a valid number in double precision\n");
  EXPECT_TRUE(readFile(path("large.bin")) == expected.bytes);
}

// cat in.stack | brondel /dev/stdin /dev/stdout -f:s > piped.bin; the two
// names mean the standard streams under Windows too.
TEST_F(CliTest, PipesWorkAsInputAndOutput) {
  const RunResult r = run({"/dev/stdin", "/dev/stdout", "-f:s"}, readFile(path("in.stack")));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, test::binaryOf(Format::Single, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 1.5, -2}));
}

// Windows has no FIFOs: a pipe (|) or a file serves instead.
#ifndef _WIN32
TEST_F(CliTest, FifoWorksAsInput) {
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  const std::string command =
      "cd '" + dir_.string() + "' && (cat in.stack > fifo &) && '" + test::programUnderTest() + "' fifo fifo.bin -f:d";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(readFile(path("fifo.bin")), test::smallStackBinary());
}
#endif

// A compressed stack read from a file and from a pipe: the same bytes as
// the plain one, or the same read error with the data's reason; an output
// that was there before stays untouched when the header is not whole.
TEST_F(CliTest, CompressedInputFromFileAndPipe) {
  const std::string plain = readFile(path("in.stack"));
  const std::string expected = test::smallStackBinary();
  const std::string gz = test::gzipBytes(plain);
  // An end marker with much after it: the values end there, the damage lies far behind.
  std::string marked = plain + "END\n";
  for (int i = 0; i < 100'000; ++i) marked += "end of run\n";
  const std::string markedGz = test::gzipBytes(marked);
  // Numbers far behind an end marker: reported, not lost.
  const std::string numbersAfterMarkerGz = test::gzipBytes(marked + "1.5 -2\n");
  struct Row {
    std::string what;
    std::string input;
    int status;
    std::string reason;  // after "error reading input file NAME: ", or after the name of a 94 or 95
    std::string output;  // the output file afterwards
  };
  const Row rows[] = {
      {"gzip", gz, 0, "", expected},
      {"zstd", test::zstdBytes(plain), 0, "", expected},
      {"xz", test::xzBytes(plain), 0, "", expected},
      {"bzip2", test::bzip2Bytes(plain), 0, "", expected},
      {"gzip in two members", test::compressInMembers(io::Compression::Gzip, plain, {40}), 0, "", expected},
      {"gzip cut in the header", gz.substr(0, 30), 96, "truncated gzip data", "old"},
      {"gzip cut before its last byte", gz.substr(0, gz.size() - 1), 96, "truncated gzip data",
       test::smallStackBinary()},
      {"gzip with garbage after it", gz + "junk", 96, "trailing garbage after gzip data", expected},
      {"gzip padded with zero bytes", gz + std::string(512, '\0'), 0, "", expected},
      // A frame that names dictionary 7, with its five bytes stored raw.
      {"zstd made with a dictionary", "\x28\xB5\x2F\xFD\x21\x07\x05\x29\x00\x00"s + "a 1\n\n", 96,
       "zstd data needs a dictionary", "old"},
      {"zstd with a bad checksum",
       [&] {
         std::string z = test::zstdBytes(plain);
         z.back() = static_cast<char>(z.back() ^ 1);
         return z;
       }(),
       // The checksum is checked once the frame's one block is given out:
       // nothing vouches for its values, and the output is emptied.
       96, "corrupt zstd data", ""},
      {"an empty gzip member", test::gzipBytes(""), 95, ": input ends after 0 of the 12 header entries", "old"},
      {"xz of an incomplete header", test::xzBytes("ns 1\nnr 2\nnt\n"), 95,
       ": input ends after 2 of the 12 header entries", "old"},
      {"gzip ending in an end marker", markedGz, 0, "", expected},
      {"gzip with numbers far behind an end marker", numbersAfterMarkerGz, 94,
       " at line 14: \"END\" is not a valid number in double precision", expected},
      {"gzip ending in an end marker, cut", markedGz.substr(0, markedGz.size() - 1000), 96, "truncated gzip data",
       expected},
  };
  for (const Row& row : rows) {
    writeFile(path("in.gz"), row.input);
    for (const bool piped : {false, true}) {
      writeFile(path("out.bin"), "old");
      const std::string inputName = piped ? "/dev/stdin" : "in.gz";
      const RunResult r = piped ? run({inputName, "out.bin"}, row.input) : run({inputName, "out.bin"});
      const std::string context = row.what + (piped ? ", piped" : ", file");
      EXPECT_EQ(r.status, row.status) << context;
      std::string message;
      if (row.status == 96) message = "error reading input file " + inputName + ": " + row.reason + "\n";
      if (row.status == 94) message = "values end early in input file " + inputName + row.reason + "\n";
      if (row.status == 95) message = "incomplete header in input file " + inputName + row.reason + "\n";
      EXPECT_EQ(r.err, message) << context;
      EXPECT_TRUE(readFile(path("out.bin")) == row.output) << context;
    }
  }
}

}  // namespace
}  // namespace brondel
