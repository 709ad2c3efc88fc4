// Waiting reads under POSIX: poll(2) on the file and a wake-up descriptor.
#include "io/os/waiting_read.h"

#include <poll.h>

#include <cerrno>
#include <optional>

#include "io/os/file_system.h"
#include "io/os/posix/wake_up.h"

namespace brondel::io::os {
namespace {

// Regular files and block devices always answer a read promptly.
bool readsMayWait(NativeFile file) {
  const std::optional<FileInfo> info = describe(file);
  return info && info->kind != FileKind::Regular && info->kind != FileKind::Device && info->kind != FileKind::Directory;
}

}  // namespace

struct WaitingRead::State {
  NativeFile file;
  WakeUp wakeUp;
};

WaitingRead::WaitingRead(NativeFile file) {
  if (readsMayWait(file)) state_ = std::make_unique<State>(State{file, WakeUp()});
}

WaitingRead::~WaitingRead() = default;

bool WaitingRead::mayWait() const {
  if (!state_) return false;
  pollfd descriptor{state_->file, POLLIN, 0};
  // Bytes, the end or an error answer a read at once.
  return ::poll(&descriptor, 1, 0) == 0;
}

bool WaitingRead::begin() {
  // Without a wake-up descriptor (none to be had) reads simply wait as read(2) does.
  if (!state_ || !state_->wakeUp.valid()) return true;
  pollfd fds[2] = {{state_->file, POLLIN, 0}, {state_->wakeUp.fd(), POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    // A failed poll leaves the decision to read(2) itself.
    return ready < 0 || (fds[1].revents & POLLIN) == 0;
  }
}

bool WaitingRead::end() { return false; }  // a read that begins has bytes or the end to take

void WaitingRead::interrupt() {
  if (state_) state_->wakeUp.raise();
}

void WaitingRead::clearInterrupt() {
  if (state_) state_->wakeUp.clear();
}

}  // namespace brondel::io::os
