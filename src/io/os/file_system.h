// Files by name and by what they are: opening, identity, kind and size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "io/os/native_file.h"

namespace brondel::io::os {

enum class FileKind {
  Regular,
  Directory,
  Pipe,      // a pipe or FIFO
  Terminal,  // a terminal or console
  Device,    // a block device: read like a file, written in place
  Other,     // a socket, /dev/null, a character device
};

// What two identities tell of their files.
enum class Sameness {
  Same,
  Different,
  SameIndex,  // the same index, a volume not known: the same file unless on two volumes
  Unknown,    // an identity not known
};

// Which file it is, whatever name, link or handle leads there: the device
// and inode under POSIX, the volume serial number and file index under
// Windows, where a handle may tell its index but not its volume (wine, for
// a standard stream a Unix shell redirected).
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool known = false;
  bool volumeKnown = true;

  Sameness comparedWith(const FileIdentity& other) const {
    if (!known || !other.known) return Sameness::Unknown;
    if (index != other.index) return Sameness::Different;
    if (!volumeKnown || !other.volumeKnown) return Sameness::SameIndex;
    return volume == other.volume ? Sameness::Same : Sameness::Different;
  }
};

struct FileInfo {
  FileKind kind = FileKind::Other;
  std::uint64_t size = 0;  // of a regular file
  FileIdentity identity;
};

// What the open file is; nullopt when the system cannot say.
std::optional<FileInfo> describe(NativeFile file);
// What the named file is, links followed; nullopt when there is none.
std::optional<FileInfo> describe(const std::string& name);

// Opens `name` for reading, shared with every other reader and writer
// (nothing is locked). A directory does not open.
File openForReading(const std::string& name);

// Opens the process's standard input anew, as the name of it `name`
// (/dev/stdin, say) opens it: by that name where the system has it, else
// as a handle of its own on the same file.
File openStandardInput(const std::string& name);

// Opens `name` for writing, shared as for reading: created when missing,
// else emptied (a link is followed, never replaced). `created` tells
// whether this open made the file.
struct OpenedOutput {
  File file;
  bool created = false;
};
OpenedOutput openForWriting(const std::string& name);

// Asks for a pipe buffer of `bytes` where the system allows it, so that the
// writer and this reader take turns less often. Nothing depends on it.
void enlargePipe(NativeFile file, int bytes);

}  // namespace brondel::io::os
