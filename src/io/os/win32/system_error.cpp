/*
 * Maps Windows error codes to errno values with the same meaning and wraps them with systemError.
 * Any code not listed becomes EIO.
 */
#include "io/os/win32/system_error.h"

#include <windows.h>

#include <cerrno>

#include "io/os/errno_error.h"

namespace brondel::io::os {

// For example, ERROR_SHARING_VIOLATION gives EACCES, and an unknown code gives EIO.
std::error_code errorFromWindows(unsigned long code) {
  int value = EIO;
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH: value = ENOENT; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT: value = EACCES; break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: value = ENOSPC; break;
    case ERROR_FILE_TOO_LARGE: value = EFBIG; break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NO_SYSTEM_RESOURCES: value = ENOMEM; break;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED: value = EPIPE; break;
    case ERROR_OPERATION_ABORTED: value = ECANCELED; break;
    case ERROR_INVALID_HANDLE: value = EBADF; break;
    case ERROR_DIRECTORY: value = EISDIR; break;
    default: break;
  }
  return systemError(value);
}

// Call this right after the failing call, because a later Windows call may replace the last error.
std::error_code lastWindowsError() { return errorFromWindows(::GetLastError()); }

}  // namespace brondel::io::os
