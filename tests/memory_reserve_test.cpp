#include "cli/memory_reserve.h"

#include <gtest/gtest.h>

#include <latch>
#include <new>
#include <thread>
#include <vector>

namespace brondel {
namespace {

// Several threads whose allocations fail at the same moment (a worker and
// the read-ahead, say) all run the new-handler: the reserve must be freed
// by exactly one of them, and the handler must end up letting allocations
// fail. A reserve freed twice unmaps memory already gone: the process dies.
TEST(MemoryReserve, GivenUpOnceWhenThreadsRunOutTogether) {
  constexpr int kThreads = 8;
  for (int round = 0; round < 100; ++round) {
    ASSERT_TRUE(holdMemoryReserve());
    const std::new_handler handler = std::get_new_handler();
    ASSERT_NE(handler, nullptr);
    std::latch together(kThreads);
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&] {
        together.arrive_and_wait();
        handler();
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(std::get_new_handler(), nullptr) << "round " << round;
  }
}

// Once given up, the reserve can be held again, and a lone failure frees it
// and leaves the handler in place for the next one, which gives up.
TEST(MemoryReserve, OneFailureFreesItTheNextLetsAllocationsFail) {
  ASSERT_TRUE(holdMemoryReserve());
  const std::new_handler handler = std::get_new_handler();
  ASSERT_NE(handler, nullptr);
  handler();
  EXPECT_EQ(std::get_new_handler(), handler);
  handler();
  EXPECT_EQ(std::get_new_handler(), nullptr);
}

}  // namespace
}  // namespace brondel
