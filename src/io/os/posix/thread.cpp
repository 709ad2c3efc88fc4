// Threads under POSIX. Where glibc is the C library, a thread runs on a
// stack mapped here and unmapped once it is joined: glibc keeps the stacks
// of ended threads for later ones, and under a limit on the address space
// (ulimit -v) such a kept stack is memory a later allocation lacks.
#include "io/os/thread.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>  // defines __GLIBC__ where the C library is glibc

#include <new>
#include <utility>

#include "io/os/address_space.h"
#include "io/os/posix/sanitizer.h"

#if defined(__GLIBC__) && !defined(BRONDEL_PORTABLE_POSIX) && !defined(BRONDEL_SANITIZED)
#define BRONDEL_OWN_STACKS 1
#endif

namespace brondel::io::os {
namespace {

extern "C" void* runBody(void* body) {
  (*static_cast<std::function<void()>*>(body))();
  return nullptr;
}

}  // namespace

struct Thread::Native {
  pthread_t thread{};
  std::function<void()> body;
  void* stack = MAP_FAILED;  // with a guard page below it
  std::size_t mapped = 0;
  bool started = false;

  Native() = default;
  Native(const Native&) = delete;
  Native& operator=(const Native&) = delete;
  // Joins a thread that was started, then gives its stack back.
  ~Native() {
    if (started) ::pthread_join(thread, nullptr);
    if (stack != MAP_FAILED) ::munmap(stack, mapped);
  }

  // The stack and its guard page; false when they cannot be mapped.
  bool mapStack(pthread_attr_t& attributes) {
#ifdef BRONDEL_OWN_STACKS
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    mapped = kThreadStack + page;
    stack = ::mmap(nullptr, mapped, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return false;
    char* const usable = static_cast<char*>(stack) + page;
    return ::mprotect(usable, kThreadStack, PROT_READ | PROT_WRITE) == 0 &&
           ::pthread_attr_setstack(&attributes, usable, kThreadStack) == 0;
#else
    (void)attributes;
    return true;
#endif
  }
};

Thread::Thread() = default;
Thread::~Thread() = default;
Thread::Thread(Thread&& other) noexcept = default;
Thread& Thread::operator=(Thread&& other) noexcept = default;
void Thread::join() { native_.reset(); }

bool Thread::start(std::function<void()> body) noexcept {
  join();
  std::unique_ptr<Native> native;
  try {
    native = std::make_unique<Native>();
  } catch (const std::bad_alloc&) {
    return false;
  }
  native->body = std::move(body);
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return false;
  native->started =
      native->mapStack(attributes) && ::pthread_create(&native->thread, &attributes, runBody, &native->body) == 0;
  ::pthread_attr_destroy(&attributes);
  if (!native->started) return false;
  native_ = std::move(native);
  return true;
}

}  // namespace brondel::io::os
