// A scratch folder for one test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "file_support.h"

namespace brondel::test {

// A fixture that gives each test a new, empty folder and removes it after.
class TempDirTest : public testing::Test {
 protected:
  void SetUp() override {
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100 && dir_.empty(); ++attempt) {
      const auto candidate =
          std::filesystem::temp_directory_path() / ("brondel-test-" + std::to_string(random() % 1'000'000'000));
      std::error_code error;
      if (std::filesystem::create_directory(candidate, error)) dir_ = candidate;
    }
    ASSERT_FALSE(dir_.empty()) << "no scratch folder";
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // The UTF-8 name of `name` in the folder.
  std::string path(const std::string& name) const { return utf8Name(dir_ / utf8Path(name)); }

  std::filesystem::path dir_;
};

}  // namespace brondel::test
