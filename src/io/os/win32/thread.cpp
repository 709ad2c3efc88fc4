// Threads under Windows: the C++ library's, whose stacks the system gives
// back when they end.
#include "io/os/thread.h"

#include <exception>
#include <new>
#include <thread>
#include <utility>

namespace brondel::io::os {

struct Thread::Native {
  std::thread thread;

  ~Native() {
    if (thread.joinable()) thread.join();
  }
};

Thread::Thread() = default;
Thread::~Thread() = default;
Thread::Thread(Thread&& other) noexcept = default;
Thread& Thread::operator=(Thread&& other) noexcept = default;
void Thread::join() { native_.reset(); }

bool Thread::start(std::function<void()> body) noexcept {
  join();
  try {
    auto native = std::make_unique<Native>();
    native->thread = std::thread(std::move(body));
    native_ = std::move(native);
    return true;
  } catch (const std::exception&) {  // std::system_error, std::bad_alloc
    return false;
  }
}

}  // namespace brondel::io::os
