// Whole-file reading and writing, for the tests and the benchmark.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace brondel::test {

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace brondel::test
