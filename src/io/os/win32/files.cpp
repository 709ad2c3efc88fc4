// Files under Windows: handles, CreateFileW, GetFileInformationByHandle(Ex).
// Every file is opened with read, write and delete shared, so that the
// program never locks another program out of a file, and its bytes are
// read as they are (a carriage return or a Ctrl-Z is a byte like any other).
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "io/os/file_system.h"
#include "io/os/native_file.h"
#include "io/os/win32/system_error.h"
#include "io/os/win32/unicode.h"

namespace brondel::io::os {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr std::size_t kLargestTransfer = std::size_t{1} << 30;  // a DWORD's worth, rounded down

File create(const std::string& name, DWORD access, DWORD disposition, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  // An empty name would open nothing anyway; CreateFileW would say so less clearly.
  if (name.empty()) {
    ::SetLastError(ERROR_FILE_NOT_FOUND);
    return File();
  }
  const std::wstring wide = wideFromUtf8(name);
  return File(::CreateFileW(wide.c_str(), access, kShareAll, nullptr, disposition, flags, nullptr));
}

FileKind kindOfCharacterDevice(NativeFile file) {
  DWORD mode = 0;
  return ::GetConsoleMode(file, &mode) != 0 ? FileKind::Terminal : FileKind::Other;
}

// A disk file whose handle may not read attributes (a standard output
// opened for writing only; under wine, one a Unix shell redirected): what
// needs no access right. The file ID's two halves folded, so that an NTFS
// ID equals the file index GetFileInformationByHandle gives, and the
// volume serial number's low half, as that call gives it; a volume of 0
// is none (wine's answer for such a handle).
std::optional<FileInfo> describeWithoutAttributes(NativeFile file) {
  FILE_STANDARD_INFO standard{};
  if (::GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) == 0) return std::nullopt;
  const bool directory = standard.Directory != 0;
  FileInfo described;
  described.kind = directory ? FileKind::Directory : FileKind::Regular;
  described.size = directory ? 0 : static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
  FILE_ID_INFO id{};
  if (::GetFileInformationByHandleEx(file, FileIdInfo, &id, sizeof id) != 0) {
    std::uint64_t halves[2] = {};
    static_assert(sizeof halves == sizeof id.FileId.Identifier);
    std::memcpy(halves, id.FileId.Identifier, sizeof halves);
    const std::uint64_t volume = id.VolumeSerialNumber & 0xFFFF'FFFFu;
    described.identity = {volume, halves[0] ^ halves[1], true, volume != 0};
  }
  return described;
}

}  // namespace

Transfer readFile(NativeFile file, char* buffer, std::size_t capacity) {
  DWORD done = 0;
  if (::ReadFile(file, buffer, static_cast<DWORD>(std::min(capacity, kLargestTransfer)), &done, nullptr) != 0) {
    return {done, {}};
  }
  const DWORD error = ::GetLastError();
  // A pipe whose writer has closed is at its end.
  if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return {0, {}};
  return {0, errorFromWindows(error)};
}

Transfer writeFile(NativeFile file, const char* data, std::size_t size) {
  DWORD done = 0;
  if (::WriteFile(file, data, static_cast<DWORD>(std::min(size, kLargestTransfer)), &done, nullptr) != 0) {
    return {done, {}};
  }
  return {0, lastWindowsError()};
}

std::error_code closeFile(NativeFile file) { return ::CloseHandle(file) != 0 ? std::error_code() : lastWindowsError(); }

std::optional<FileInfo> describe(NativeFile file) {
  FileInfo described;
  switch (::GetFileType(file)) {
    case FILE_TYPE_DISK: {
      BY_HANDLE_FILE_INFORMATION info{};
      if (::GetFileInformationByHandle(file, &info) != 0) {
        const bool directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        described.kind = directory ? FileKind::Directory : FileKind::Regular;
        described.size = directory ? 0 : (std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow);
        described.identity = {info.dwVolumeSerialNumber, std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow,
                              true};
        return described;
      }
      return describeWithoutAttributes(file);
    }
    case FILE_TYPE_PIPE: described.kind = FileKind::Pipe; return described;
    case FILE_TYPE_CHAR: described.kind = kindOfCharacterDevice(file); return described;
    default:
      if (::GetLastError() != NO_ERROR) return std::nullopt;
      return described;
  }
}

std::optional<FileInfo> describe(const std::string& name) {
  // Attributes only; a folder opens with backup semantics.
  const File file = create(name, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (!file.valid()) return std::nullopt;
  return describe(file.get());
}

File openForReading(const std::string& name) {
  // Without backup semantics a folder does not open.
  return create(name, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN);
}

File openStandardInput(const std::string&) {
  HANDLE copy = nullptr;
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE ||
      ::DuplicateHandle(::GetCurrentProcess(), input, ::GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS) ==
          0) {
    return File();
  }
  return File(copy);
}

OpenedOutput openForWriting(const std::string& name) {
  // DELETE access, so that a failed run can remove the file it created
  // through its own handle, whatever holds the name by then.
  OpenedOutput opened{create(name, GENERIC_WRITE | DELETE, CREATE_NEW), false};
  opened.created = opened.file.valid();
  if (opened.created || ::GetLastError() != ERROR_FILE_EXISTS) return opened;
  opened.file = create(name, GENERIC_WRITE, TRUNCATE_EXISTING);
  // Gone meanwhile: made now, but not removed later.
  if (!opened.file.valid() && ::GetLastError() == ERROR_FILE_NOT_FOUND) {
    opened.file = create(name, GENERIC_WRITE, CREATE_ALWAYS);
  }
  return opened;
}

void enlargePipe(NativeFile, int) {}  // a pipe's size is its creator's choice under Windows

}  // namespace brondel::io::os
