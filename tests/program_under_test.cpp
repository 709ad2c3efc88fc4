/*
 * Gives tests the path of the program under test, from the BRONDEL_EXECUTABLE macro.
 */
#include "program_under_test.h"

namespace brondel::test {

const std::string& programUnderTest() {
  // A function-local static, built once on the first call and shared by every caller.
  static const std::string path = BRONDEL_EXECUTABLE;
  return path;
}

}  // namespace brondel::test
