// The program's threads, started with one policy for their failure: a
// thread the system cannot start (no memory for its stack, too many
// threads) is no error, only a thread fewer, and the caller gives way.
#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace brondel::io::os {

class Thread {
 public:
  Thread();
  ~Thread();  // joins
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Runs `body` on a new thread. False, with nothing started, when the
  // system has no thread or no memory for it. The thread's stack (at most
  // kThreadStack bytes, see address_space.h) is given back when it is
  // joined, so that a thread that ended costs nothing after.
  [[nodiscard]] bool start(std::function<void()> body) noexcept;

  bool joinable() const { return native_ != nullptr; }
  void join();

  // Starts up to `count` threads running `body` into `threads`, as many as
  // the system allows: false when not one started.
  static bool startSeveral(std::vector<Thread>& threads, unsigned count, const std::function<void()>& body);

 private:
  struct Native;
  std::unique_ptr<Native> native_;
};

}  // namespace brondel::io::os
