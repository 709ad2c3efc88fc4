// Waiting reads under Windows. An anonymous pipe cannot be waited on
// beside an event, so a read that waits is made as it is, and an
// interruption cancels it: CancelSynchronousIo, repeated until the reading
// thread has left its read (a cancel that comes just before the read
// starts finds nothing to cancel).
#include "io/os/waiting_read.h"

#include <windows.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <utility>

#include "io/os/file_system.h"

namespace brondel::io::os {
namespace {

constexpr auto kCancelFor = std::chrono::seconds(2);  // a read that ignores cancels is left to itself

HANDLE currentThread() {
  HANDLE thread = nullptr;
  ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &thread, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
  return thread;
}

}  // namespace

struct WaitingRead::State {
  NativeFile file;
  bool pipe;
  std::mutex mutex;
  bool interrupted = false;
  HANDLE reader = nullptr;  // the thread inside a read, while it is
};

// Only pipes and consoles make a read wait.
WaitingRead::WaitingRead(NativeFile file) {
  const std::optional<FileInfo> info = describe(file);
  if (!info || (info->kind != FileKind::Pipe && info->kind != FileKind::Terminal)) return;
  state_ = std::make_unique<State>();
  state_->file = file;
  state_->pipe = info->kind == FileKind::Pipe;
}

WaitingRead::~WaitingRead() = default;

bool WaitingRead::mayWait() const {
  if (!state_) return false;
  if (!state_->pipe) return true;  // a console: the user may type at any time
  DWORD available = 0;
  // A failure is a closed writer: the end answers a read at once.
  return ::PeekNamedPipe(state_->file, nullptr, 0, nullptr, &available, nullptr) != 0 && available == 0;
}

bool WaitingRead::begin() {
  if (!state_) return true;
  const std::lock_guard lock(state_->mutex);
  if (state_->interrupted) return false;
  state_->reader = currentThread();
  return true;
}

bool WaitingRead::end() {
  if (!state_) return false;
  const std::lock_guard lock(state_->mutex);
  if (state_->reader != nullptr) ::CloseHandle(std::exchange(state_->reader, nullptr));
  return state_->interrupted;
}

void WaitingRead::interrupt() {
  if (!state_) return;
  HANDLE reader = nullptr;
  {
    const std::lock_guard lock(state_->mutex);
    state_->interrupted = true;
    if (state_->reader == nullptr) return;
    ::DuplicateHandle(::GetCurrentProcess(), state_->reader, ::GetCurrentProcess(), &reader, 0, FALSE,
                      DUPLICATE_SAME_ACCESS);
  }
  const auto deadline = std::chrono::steady_clock::now() + kCancelFor;
  for (;;) {
    ::CancelSynchronousIo(reader);
    {
      const std::lock_guard lock(state_->mutex);
      if (state_->reader == nullptr) break;
    }
    if (std::chrono::steady_clock::now() > deadline) break;
    ::Sleep(1);
  }
  ::CloseHandle(reader);
}

void WaitingRead::clearInterrupt() {
  if (!state_) return;
  const std::lock_guard lock(state_->mutex);
  state_->interrupted = false;
}

}  // namespace brondel::io::os
