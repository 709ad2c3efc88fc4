// The words of the progress line, fitted to the terminal's width.
#include "cli/progress.h"

#include <gtest/gtest.h>

#include <string>

namespace brondel {
namespace {

TEST(ProgressLineTest, SaysWhatIsDoneAndFitsTheTerminal) {
  struct Row {
    std::string what;
    ProgressState state;
    std::size_t width;
    std::string line;
  };
  // Two GB done in 2 s gives 1.0 GB/s, so the remaining 4 GB take 4 s.
  const ProgressState file{2'000'000'000, 6'000'000'000, false, 0, 180'000'000, 2};
  // With no total size, the line can show no share and no time left.
  const ProgressState pipe{2'000'000'000, std::nullopt, false, 0, 180'000'000, 2};
  // The rate is 1.2 GB of text over 10 s, or 120 MB/s. The remaining 0.7 GB read at 30 MB/s takes
  // about 23.3 s, and the line expects 24.
  const ProgressState compressed{300'000'000, 1'000'000'000, true, 1'200'000'000, 90'000'000, 10};
  // One MB in 1 s leaves about 7200 s, shown as hours and minutes.
  const ProgressState longRun{1'000'000, 7'201'000'000, false, 0, 5, 1};
  const Row rows[] = {
      {"a file", file, 200, "brondel: 2.0 of 6.0 GB (33%), 1.0 GB/s, 180 M values, 4 s left"},
      {"a pipe: no size, no share, no time left", pipe, 200, "brondel: 2.0 GB, 1.0 GB/s, 180 M values"},
      {"compressed", compressed, 200,
       "brondel: 0.3 of 1.0 GB read (30%), 1.2 GB of text, 120 MB/s, 90 M values, 24 s left"},
      {"hours left", longRun, 200, "brondel: 0.0 of 7.2 GB (0%), 1.0 MB/s, 5 values, 2 h 0 min left"},
      {"a narrow terminal drops parts from the end", file, 40, "brondel: 2.0 of 6.0 GB (33%), 1.0 GB/s"},
      {"a very narrow one cuts the first", file, 12, "brondel: 2.0"},
  };
  for (const Row& row : rows) EXPECT_EQ(progressLine(row.state, row.width), row.line) << row.what;
  // Every width up to 119 must fit, including those too narrow for the first part.
  for (std::size_t width = 1; width < 120; ++width) {
    EXPECT_LE(progressLine(compressed, width).size(), width) << width;
  }
}

}  // namespace
}  // namespace brondel
