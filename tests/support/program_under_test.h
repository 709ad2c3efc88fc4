// The brondel program a suite runs as a child process. The same test
// objects are linked into the suite of each build variant (the portable
// one runs its own program), so the path comes from one small unit
// compiled for each suite.
#pragma once

#include <string>

namespace brondel::test {

const std::string& programUnderTest();

}  // namespace brondel::test
