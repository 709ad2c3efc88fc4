// The part of Thread that is the same on every system.
#include "io/os/thread.h"

#include <new>

namespace brondel::io::os {

bool Thread::startSeveral(std::vector<Thread>& threads, unsigned count, const std::function<void()>& body) {
  try {
    threads.reserve(threads.size() + count);
  } catch (const std::bad_alloc&) {
    return !threads.empty();
  }
  for (unsigned i = 0; i < count; ++i) {
    Thread& thread = threads.emplace_back();
    if (!thread.start(body)) {
      threads.pop_back();
      break;
    }
  }
  return !threads.empty();
}

}  // namespace brondel::io::os
