#include "cli/memory_reserve.h"

#include <cstdlib>
#include <new>

namespace brondel {
namespace {

constexpr std::size_t kReserveBytes = std::size_t{256} << 10;

void* reserve = nullptr;

// Called by operator new when an allocation fails: the first time it frees
// the reserve and lets the allocation try again; after that it lets the
// allocation fail with std::bad_alloc, which the conversion handles.
void giveUpReserve() {
  if (reserve == nullptr) {
    std::set_new_handler(nullptr);
    return;
  }
  std::free(reserve);
  reserve = nullptr;
}

}  // namespace

bool holdMemoryReserve() {
  if (reserve != nullptr) return true;
  reserve = std::malloc(kReserveBytes);
  if (reserve == nullptr) return false;
  std::set_new_handler(giveUpReserve);
  return true;
}

}  // namespace brondel
