#include "cli/memory_reserve.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace brondel {
namespace {

constexpr std::size_t kReserveBytes = std::size_t{256} << 10;

// Any thread whose allocation fails runs the handler, and several may at
// once (a worker and the read-ahead, say): the reserve is taken out of
// this one word by an exchange, so exactly one of them frees it.
std::atomic<void*> reserve{nullptr};

// Called by operator new when an allocation fails: the thread that takes
// the reserve frees it and lets the allocation try again; every later call
// (on any thread) finds it gone and lets the allocation fail with
// std::bad_alloc, which the conversion handles.
void giveUpReserve() {
  if (void* const held = reserve.exchange(nullptr); held != nullptr) {
    std::free(held);
    return;
  }
  std::set_new_handler(nullptr);
}

}  // namespace

bool holdMemoryReserve() {
  if (reserve.load() != nullptr) return true;
  void* const held = std::malloc(kReserveBytes);
  if (held == nullptr) return false;
  if (void* expected = nullptr; !reserve.compare_exchange_strong(expected, held)) std::free(held);
  std::set_new_handler(giveUpReserve);
  return true;
}

}  // namespace brondel
