// Interruption under Windows: a console control handler. Windows runs it on
// a thread of its own; before it empties the file it lets the writes of
// the output under way on other threads return and lets no new one begin,
// then holds the main thread still, so that no write lands after; it then
// ends the process at once (nothing a thread may hold, a lock of the heap
// say, is needed after).
#include "io/os/interruption.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <utility>

#include "io/os/file_system.h"
#include "io/os/terminal.h"
#include "io/os/watched_output.h"

namespace brondel::io::os {
namespace {

// The statuses a POSIX shell reports for SIGINT, SIGTERM and SIGHUP.
constexpr UINT kInterruptedStatus = 130;
constexpr UINT kBrokenStatus = 143;
constexpr UINT kClosedStatus = 129;

std::atomic<HANDLE> watchedFile{nullptr};  // a regular file's own handle, or null
std::atomic<std::int64_t> lengthBefore{0};
std::atomic<bool> createdByRun{false};
std::atomic<bool> opening{false};
std::atomic<UINT> heldStatus{0};  // an interruption that came while opening
std::atomic<bool> statusLineShown{false};
HANDLE writingThread = nullptr;  // the thread that installed the handler, the main thread
std::atomic<DWORD> writingThreadId{0};

[[noreturn]] void cleanUpAndEnd(UINT status) {
  if (statusLineShown.load()) eraseStatusLine();
  detail::cleanUpWatchedFile();
  ::TerminateProcess(::GetCurrentProcess(), status);
  ::ExitProcess(status);  // not reached
}

BOOL WINAPI onControl(DWORD event) {
  UINT status = 0;
  switch (event) {
    case CTRL_C_EVENT: status = kInterruptedStatus; break;
    case CTRL_BREAK_EVENT: status = kBrokenStatus; break;
    case CTRL_CLOSE_EVENT: status = kClosedStatus; break;
    default: return FALSE;  // logoff and shutdown: as without the handler
  }
  if (opening.load()) {
    heldStatus.store(status);
    return TRUE;
  }
  detail::closeWriteGate();
  if (watchedFile.load() != nullptr) {
    while (detail::otherThreadsWriting()) ::Sleep(1);
  }
  if (writingThread != nullptr && ::SuspendThread(writingThread) != static_cast<DWORD>(-1)) {
    // Suspension takes effect once the thread leaves the kernel: asking
    // for its context waits for that, so a write under way is finished.
    CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL;
    ::GetThreadContext(writingThread, &context);
  }
  cleanUpAndEnd(status);
}

// Where the run's writes to `file` begin: its current position (0 for a
// file just created or emptied, the end for one opened to append).
std::int64_t writingStart(NativeFile file, const FileInfo& info) {
  LARGE_INTEGER position{};
  if (::SetFilePointerEx(file, LARGE_INTEGER{}, &position, FILE_CURRENT) == 0) {
    return static_cast<std::int64_t>(info.size);
  }
  return position.QuadPart;
}

HANDLE duplicate(HANDLE handle) {
  HANDLE copy = nullptr;
  if (::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS) ==
      0) {
    return INVALID_HANDLE_VALUE;
  }
  return copy;
}

}  // namespace

void installInterruptCleanup() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  writingThread = duplicate(::GetCurrentThread());
  writingThreadId.store(::GetCurrentThreadId());
  if (writingThread == INVALID_HANDLE_VALUE) writingThread = nullptr;
  ::SetConsoleCtrlHandler(onControl, TRUE);
}

void setStatusLineShown(bool shown) { statusLineShown.store(shown); }

// A handle of its own on standard output, so that closing it leaves the
// process's standard handle as it was.
GuardedOutput::GuardedOutput(StandardOutput) : file_(duplicate(::GetStdHandle(STD_OUTPUT_HANDLE))) {
  installInterruptCleanup();
  if (file_.valid()) watch({}, false);
}

// A handle on `file`, of `size` bytes, that can set its size: a duplicate
// when it can (setting the size it has changes nothing), else the file
// opened anew for writing (a standard output opened to append only);
// invalid when neither can (wine's handle for a file a Unix shell opened).
File resizableHandle(HANDLE file, std::int64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = size;
  const auto resizable = [&end](const File& handle) {
    return handle.valid() && ::SetFileInformationByHandle(handle.get(), FileEndOfFileInfo, &end, sizeof end) != 0;
  };
  if (File copy(duplicate(file)); resizable(copy)) return copy;
  File reopened(::ReOpenFile(file, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0));
  if (resizable(reopened)) return reopened;
  return File();
}

void GuardedOutput::watch(const std::string& name, bool created) {
  const std::optional<FileInfo> info = describe(file_.get());
  if (!info || info->kind != FileKind::Regular) return;
  // Standard output (no name) is set back to its size at the start: the
  // handle the shell gives may append while its position reads 0.
  const std::int64_t before = name.empty() ? static_cast<std::int64_t>(info->size) : writingStart(file_.get(), *info);
  kept_ = resizableHandle(file_.get(), before);
  if (!kept_.valid()) return;
  name_ = name;
  lengthBefore.store(before);
  createdByRun.store(created);
  watchedFile.store(kept_.get());
}

namespace detail {

void cleanUpWatchedFile() {
  const HANDLE file = watchedFile.load();
  if (file == nullptr) return;
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = lengthBefore.load();
  ::SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end);
  if (createdByRun.load()) {
    // Through the run's own handle: the file it created, whatever its name leads to now.
    FILE_DISPOSITION_INFO remove{};
    remove.DeleteFile = TRUE;
    ::SetFileInformationByHandle(file, FileDispositionInfo, &remove, sizeof remove);
  }
}

void cutWatchedFileTo(std::uint64_t written) {
  const HANDLE file = watchedFile.load();
  if (file == nullptr) return;
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = lengthBefore.load() + static_cast<LONGLONG>(written);
  ::SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end);
}

void unwatchFile() {
  watchedFile.store(nullptr);
  createdByRun.store(false);
}

void holdInterruptions() { opening.store(true); }

bool onCleaningThread() { return ::GetCurrentThreadId() == writingThreadId.load(); }

void releaseInterruptions() {
  opening.store(false);
  if (const UINT status = heldStatus.exchange(0); status != 0) cleanUpAndEnd(status);
}

}  // namespace detail

}  // namespace brondel::io::os
