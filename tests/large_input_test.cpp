// Inputs with one enormous item: the program must give the literal model's
// bytes and status while its memory stays small. The inputs are written at
// run time, a chunk at a time, so that this process stays small too (a
// child's peak memory counts from its start as a copy of this process).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "conversion/conversion_options.h"
#include "process_support.h"
#include "temp_dir.h"
#include "test_support.h"

namespace brondel {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr long kMemoryLimitKiB = 32L * 1024;

struct Piece {
  std::string text;
  std::size_t repeat = 1;  // the text written this many times
};

void writePieces(const fs::path& path, const std::vector<Piece>& pieces) {
  std::ofstream out(path, std::ios::binary);
  for (const Piece& piece : pieces) {
    // Repeated pieces go out in blocks of about a MiB.
    const std::size_t perBlock = std::max<std::size_t>(1, kMiB / piece.text.size());
    std::string block;
    for (std::size_t i = 0; i < std::min(perBlock, piece.repeat); ++i) block += piece.text;
    std::size_t left = piece.repeat;
    while (left > 0) {
      const std::size_t now = std::min(left, perBlock);
      out.write(block.data(), static_cast<std::streamsize>(now * piece.text.size()));
      left -= now;
    }
  }
}

struct LargeCase {
  const char* name;
  std::vector<Piece> pieces;
};

std::vector<LargeCase> largeCases() {
  const std::string header = test::numberedHeader();
  const std::string headerAfterFirst = header.substr(header.find('\n') + 1);
  const std::size_t m64 = 64 * kMiB;
  return {
      {"KeywordOf256MiB", {{"k", 256 * kMiB}, {" 1\n" + headerAfterFirst + "1.5 2.5\n"}}},
      {"NumberOf64MiBDigitsAfterThePoint", {{header + "1.5 0."}, {"0", m64}, {"15e67108864 2.5\n"}}},
      {"NumberOf64MiBSevens", {{header + "1.5 "}, {"7", m64}, {"e-67108864 2.5\n"}}},
      {"ExponentOf64MiBDigits", {{header + "1.5 2e"}, {"0", m64}, {"7 2.5\n"}}},
      {"ExponentThatOverflows", {{header + "1.5 2e"}, {"9", m64}, {" 2.5\n"}}},
      {"ExponentThatUnderflows", {{header + "1.5 2e-"}, {"9", m64}, {" 2.5\n"}}},
      {"WhiteSpaceOf64MiB", {{header + "1.5"}, {" \t\r\n\v\f\n\n", m64 / 8}, {"2.5\n"}}},
  };
}

class LargeInputTest : public test::TempDirTest, public testing::WithParamInterface<LargeCase> {};

TEST_P(LargeInputTest, SameAsModelInBoundedMemory) {
  const fs::path input = dir_ / "in.stack";
  writePieces(input, GetParam().pieces);
  for (const char* option : {"-f:s", "-f:d"}) {
    const fs::path ours = dir_ / "ours.bin";
    const fs::path model = dir_ / "model.bin";
    const test::ProcessResult run = test::runProcess({BRONDEL_EXECUTABLE, input.string(), ours.string(), option});
    const test::ProcessResult reference =
        test::runProcess({BRONDEL_MODEL_EXECUTABLE, input.string(), model.string(), option});
    EXPECT_EQ(run.status, reference.status) << option;
    EXPECT_TRUE(test::sameFileContent(ours.string(), model.string())) << option;
    EXPECT_LE(run.peakKiB, kMemoryLimitKiB) << option;
    RecordProperty(std::string("peak_kib_") + (option + 3), static_cast<int>(run.peakKiB));
    std::printf("%s %s: peak resident memory %.1f MiB\n", GetParam().name, option,
                static_cast<double>(run.peakKiB) / 1024);
  }
}

INSTANTIATE_TEST_SUITE_P(OneHugeItem, LargeInputTest, testing::ValuesIn(largeCases()),
                         [](const testing::TestParamInfo<LargeCase>& info) { return info.param.name; });

// A stack of 128 MiB compressed with each format's command: the same bytes
// as the plain stack, in the same bounded memory plus the decompressor's
// window (a few MiB at most at these levels) and, for bzip2, whose blocks
// decode several at once, the decoded text queued for each CPU.
class CompressedLargeInputTest : public test::TempDirTest {};

TEST_F(CompressedLargeInputTest, SameAsPlainInBoundedMemory) {
  const fs::path plain = dir_ / "in.stack";
  writePieces(plain, {{test::numberedHeader()}, {"6715.302078 1.0696138e-01 -27996 0.5\n", 128 * kMiB / 37}});
  const fs::path expected = dir_ / "plain.bin";
  ASSERT_EQ(test::runProcess({BRONDEL_EXECUTABLE, plain.string(), expected.string()}).status, 0);
  constexpr long kWindowKiB = 8L * 1024;
  const long piecesQueuedKiB =
      static_cast<long>(defaultOptions().decodeThreads * (defaultOptions().decodedAheadPerThread >> 10));
  // bzip2's blocks decode at once: the decoded text queued for each CPU counts too.
  struct Row {
    std::string command;
    bool piecesQueued;
  };
  const Row rows[] = {{"gzip -1", false}, {"zstd -q -1", false}, {"xz -0", false}, {"bzip2 -1", true}};
  for (const auto& [command, piecesQueued] : rows) {
    const fs::path input = dir_ / "in.compressed";
    const std::string compress = command + " -c '" + plain.string() + "' > '" + input.string() + "'";
    ASSERT_EQ(std::system(compress.c_str()), 0) << command;
    const fs::path ours = dir_ / "ours.bin";
    const test::ProcessResult run = test::runProcess({BRONDEL_EXECUTABLE, input.string(), ours.string()});
    EXPECT_EQ(run.status, 0) << command;
    EXPECT_TRUE(test::sameFileContent(ours.string(), expected.string())) << command;
    const long queuedKiB = piecesQueued ? piecesQueuedKiB : 0;
    EXPECT_LE(run.peakKiB, kMemoryLimitKiB + kWindowKiB + queuedKiB) << command;
    std::printf("%s: peak resident memory %.1f MiB\n", command.c_str(), static_cast<double>(run.peakKiB) / 1024);
  }
}

}  // namespace
}  // namespace brondel
