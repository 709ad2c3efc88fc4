#include "cli/file_policy.h"

namespace brondel {
namespace {

// The names of the process's own standard output.
bool namesStandardOutput(std::string_view name) {
  return name == "/dev/stdout" || name == "/dev/fd/1" || name == "/proc/self/fd/1";
}

// Why writing `output` may write into the input `input` (the same file,
// whatever path or link leads there), if it may: a regular file or a device
// would be overwritten before it is read, a pipe or FIFO would feed the
// very reading that waits for its end. Terminals and sockets carry each
// direction apart, so reading one and writing it is no harm. A regular
// input is kept safe also when the output is a file that cannot be told
// apart from it.
std::optional<std::string_view> writesIntoInput(const io::os::FileInfo& output, const io::os::FileInfo& input) {
  using io::os::FileKind;
  const bool oneWay = input.kind == FileKind::Regular || input.kind == FileKind::Device || input.kind == FileKind::Pipe;
  if (!oneWay) return std::nullopt;
  const io::os::Sameness sameness = output.identity.comparedWith(input.identity);
  if (sameness == io::os::Sameness::Same) return "same file as the input";
  const bool couldBeInput = input.kind == FileKind::Regular && output.kind == FileKind::Regular;
  if (couldBeInput && sameness != io::os::Sameness::Different) return "cannot tell whether it is the input";
  return std::nullopt;
}

}  // namespace

bool namesStandardInput(std::string_view name) {
  return name == "/dev/stdin" || name == "/dev/fd/0" || name == "/proc/self/fd/0";
}

io::os::File openInput(const std::string& name) {
  return namesStandardInput(name) ? io::os::openStandardInput(name) : io::os::openForReading(name);
}

bool reachesStandardOutput(const std::string& name, const io::os::StandardStreams& standard) {
  if (namesStandardOutput(name)) return true;
  if (!standard.outputOpen) return false;
  const std::optional<io::os::FileInfo> named = io::os::describe(name);
  const std::optional<io::os::FileInfo> output = io::os::describe(io::os::standardOutput());
  if (!named || !output) return false;
  const io::os::Sameness sameness = named->identity.comparedWith(output->identity);
  return sameness == io::os::Sameness::Same || sameness == io::os::Sameness::SameIndex;
}

std::optional<std::string_view> outputRefusal(const std::string& name, bool standardOutput,
                                              const io::os::StandardStreams& standard, const io::os::FileInfo& input) {
  if (standardOutput && !standard.outputOpen) return std::string_view();
  // The output's file as it stands before the run writes it, if there is one.
  const std::optional<io::os::FileInfo> output =
      standardOutput ? io::os::describe(io::os::standardOutput()) : io::os::describe(name);
  return output ? writesIntoInput(*output, input) : std::nullopt;
}

}  // namespace brondel
