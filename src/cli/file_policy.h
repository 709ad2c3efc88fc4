// Which files a run reads and writes: standard input and output under
// their names, an output that is the file standard output already is, and
// an output refused because writing it may write into the input.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "io/os/file_system.h"
#include "io/os/standard_streams.h"

namespace brondel {

// The names of the process's own standard input.
bool namesStandardInput(std::string_view name);

// The input, opened by name; standard input under the names of it, also
// where the system has no such files.
io::os::File openInput(const std::string& name);

// True when the output is the file that standard output already is, however
// its name is spelt (/dev/stdout, //dev/stdout, /dev/fd//1, a link to it,
// the file the shell redirected to): opening it again would truncate what
// the shell opened to append (>>), so such an output is descriptor 1 as the
// shell set it up. Checked before anything is opened for writing.
bool reachesStandardOutput(const std::string& name, const io::os::StandardStreams& standard);

// Why the output may not be written, if it may not: a closed standard
// output (no reason given: an empty view), or an output that may write into
// `input`. Checked before anything is read or opened for it.
std::optional<std::string_view> outputRefusal(const std::string& name, bool standardOutput,
                                              const io::os::StandardStreams& standard, const io::os::FileInfo& input);

}  // namespace brondel
