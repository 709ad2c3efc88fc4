// What both benchmarks take on their command line, and the median they
// report.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace brondel::bench {

struct CommonOptions {
  std::uint64_t values = 0;  // in the generated stack
  int runs = 0;              // of each way, for the medians
  std::string dir = "/tmp";  // for the stacks and outputs
  std::string binDir;        // the build folder, where brondel is
};

// The build folder of a benchmark at ARGV0: the folder above its own.
inline std::string buildDirOf(const std::string& argv0) {
  const std::size_t slash = argv0.rfind('/');
  return slash == std::string::npos ? ".." : argv0.substr(0, slash) + "/..";
}

// Takes `arg` with its value `next` when it is one of the common options
// (--values, --runs, --dir, --bin-dir): true then.
inline bool takeCommonOption(CommonOptions& o, std::string_view arg, const char* next) {
  if (arg == "--values") {
    o.values = std::strtoull(next, nullptr, 10);
  } else if (arg == "--runs") {
    o.runs = std::atoi(next);
  } else if (arg == "--dir") {
    o.dir = next;
  } else if (arg == "--bin-dir") {
    o.binDir = next;
  } else {
    return false;
  }
  return true;
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace brondel::bench
