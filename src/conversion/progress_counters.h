// What a conversion has done so far, for a progress report read from
// another thread; its streams add to it a block at a time.
#pragma once

#include <atomic>
#include <cstdint>

namespace brondel {

struct ProgressCounters {
  std::atomic<std::uint64_t> inputBytes{0};   // read from the input (compressed, when it is)
  std::atomic<std::uint64_t> textBytes{0};    // of the stack's text
  std::atomic<std::uint64_t> outputBytes{0};  // written to the output
};

}  // namespace brondel
