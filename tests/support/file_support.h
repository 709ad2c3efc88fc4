// Whole-file reading and writing, for the tests and the benchmark. Names
// given as strings are UTF-8, as the program takes them on every system.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace brondel::test {

// A UTF-8 name as this system spells a path (under Windows a std::string
// would otherwise be read in the ANSI code page).
inline std::filesystem::path utf8Path(std::string_view name) { return std::u8string(name.begin(), name.end()); }

// A path as UTF-8, as the program's arguments are given.
inline std::string utf8Name(const std::filesystem::path& path) {
  const std::u8string name = path.u8string();
  return {name.begin(), name.end()};
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
inline std::string readFile(const std::string& name) { return readFile(utf8Path(name)); }
inline std::string readFile(const char* name) { return readFile(utf8Path(name)); }

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}
inline void writeFile(const std::string& name, const std::string& bytes) { writeFile(utf8Path(name), bytes); }

}  // namespace brondel::test
