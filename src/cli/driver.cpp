#include "cli/driver.h"

#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/command_line.h"
#include "cli/format_option.h"
#include "cli/progress.h"
#include "cli/shown_name.h"
#include "conversion/convert_stack.h"
#include "io/file_stream.h"
#include "io/os/file_system.h"
#include "io/os/interruption.h"

namespace brondel {
namespace {

constexpr std::string_view kUsage[] = {
    "converting stacks in ascii format into stacks in binary format for Tarkel",
    "usage: Brondel <input stack in ascii format> <output stack in binary format> [-f:s|d]",
    "-f:s|d output format. t=text (with double precision, this is default), s=single precision, d=double "
    "precision",
};

void printLine(std::ostream& stream, std::string_view first, std::string_view second = {},
               std::string_view third = {}) {
  stream << first << second << third << std::endl;
}

void printUsage(std::ostream& out) {
  for (const std::string_view line : kUsage) printLine(out, line);
}

// The names of the process's own standard input.
bool namesStandardInput(std::string_view name) {
  return name == "/dev/stdin" || name == "/dev/fd/0" || name == "/proc/self/fd/0";
}

// The input, opened by name; standard input under the names of it, also
// where the system has no such files.
io::os::File openInput(const std::string& name) {
  return namesStandardInput(name) ? io::os::openStandardInput(name) : io::os::openForReading(name);
}

// The names of the process's own standard output.
bool namesStandardOutput(std::string_view name) {
  return name == "/dev/stdout" || name == "/dev/fd/1" || name == "/proc/self/fd/1";
}

// True when the output is the file that standard output already is, however
// its name is spelt (//dev/stdout, /dev/fd//1, a link to it, the file the
// shell redirected to): opening it again would truncate what the shell
// opened to append (>>), so such an output is descriptor 1 as the shell set
// it up. Checked before anything is opened for writing.
bool reachesStandardOutput(const std::string& name, const io::os::StandardStreams& standard) {
  if (namesStandardOutput(name)) return true;
  if (!standard.outputOpen) return false;
  const std::optional<io::os::FileInfo> named = io::os::describe(name);
  const std::optional<io::os::FileInfo> output = io::os::describe(io::os::standardOutput());
  if (!named || !output) return false;
  const io::os::Sameness sameness = named->identity.comparedWith(output->identity);
  return sameness == io::os::Sameness::Same || sameness == io::os::Sameness::SameIndex;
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

// The output's file as it stands before the run writes it, if there is one.
std::optional<io::os::FileInfo> describeOutput(const std::string& name, bool standardOutput) {
  return standardOutput ? io::os::describe(io::os::standardOutput()) : io::os::describe(name);
}

// Refuses, with its message, an output that cannot be written or would
// write into the input; checked before anything is read or opened for it.
bool outputRefused(const std::string& name, bool standardOutput, const io::os::StandardStreams& standard,
                   const io::os::FileInfo& input, std::ostream& err) {
  if (standardOutput && !standard.outputOpen) {
    printLine(err, "error opening output file ", shownName(name));
    return true;
  }
  const std::optional<io::os::FileInfo> output = describeOutput(name, standardOutput);
  if (const std::optional<std::string_view> reason = output ? writesIntoInput(*output, input) : std::nullopt) {
    printLine(err, "error opening output file ", shownName(name), " (" + std::string(*reason) + ")");
    return true;
  }
  return false;
}

// The reason of a read error is strerror's text or, for compressed input,
// what is wrong with the compressed data.
std::string withReason(std::string_view text, const std::string& name, const std::error_code& error) {
  std::string line(text);
  line += shownName(name);
  line += ": ";
  line += error.message();
  return line;
}

// Where and why the values ended early: " at line L: "W" is not a valid
// number in P precision".
std::string rejectedWord(const EarlyEnd& rejected, Format format) {
  return " at line " + std::to_string(rejected.line) + ": \"" + showWord(rejected.word) +
         "\" is not a valid number in " + std::string(formatName(format)) + " precision";
}

// Why the header is incomplete: its rejected number, or where the input ended.
std::string headerFailure(const ConversionResult& header, Format format) {
  if (!header.earlyEnd.word.empty()) return rejectedWord(header.earlyEnd, format);
  return ": input ends after " + std::to_string(header.headerEntries) + " of the " + std::to_string(kHeaderEntries) +
         " header entries";
}

// Reports the outcome of a run whose output was opened; the first of a
// write error, a read error and an early end of the values wins.
int reportOutcome(const ConversionResult& result, const std::error_code& closeError, const std::string& inputName,
                  const std::string& outputName, Format format, std::ostream& err) {
  const std::error_code writeError = result.status == ConversionStatus::WriteError ? result.error : closeError;
  if (writeError) {
    printLine(err, withReason("error writing output file ", outputName, writeError));
    return kExitWriteError;
  }
  switch (result.status) {
    case ConversionStatus::ReadError:
      printLine(err, withReason("error reading input file ", inputName, result.error));
      return kExitReadError;
    case ConversionStatus::EarlyEnd:
      printLine(err, "values end early in input file " + shownName(inputName) + rejectedWord(result.earlyEnd, format));
      return kExitValuesEndEarly;
    default: return kExitSuccess;
  }
}

// A decoder that could not have its memory reports it as a read error.
bool isOutOfMemory(const std::error_code& error) { return error == std::errc::not_enough_memory; }

// The run could not have the memory it needs, even with fewer threads: the
// output is handled as after a failed write. Printing itself must not fail.
int outOfMemory(const std::string& inputName, std::optional<io::os::GuardedOutput>& opened, std::ostream& err) {
  if (opened) opened->discard();
  try {
    printLine(err, "not enough memory to convert input file ", shownName(inputName));
  } catch (const std::bad_alloc&) {
    printLine(err, "not enough memory");
  }
  return kExitOutOfMemory;
}

// Opens the files, converts and reports: everything after the arguments.
int convertFiles(const std::string& inputName, const std::string& outputName, Format format,
                 const io::SystemCalls& calls, const io::os::StandardStreams& standard, std::ostream& err,
                 std::optional<io::os::GuardedOutput>& opened) {
  const ConversionOptions options = defaultOptions();
  // A standard input that was closed at the start now holds the null device.
  const bool closedStandardInput = namesStandardInput(inputName) && !standard.inputOpen;
  io::os::File input = closedStandardInput ? io::os::File() : openInput(inputName);
  const std::optional<io::os::FileInfo> inputInfo = input.valid() ? io::os::describe(input.get()) : std::nullopt;
  if (!inputInfo) {
    printLine(err, "error opening input file ", shownName(inputName));
    return kExitInputOpenError;
  }
  io::os::enlargePipe(input.get(), options.inputPipeSize);
  const bool toStandardOutput = reachesStandardOutput(outputName, standard);
  if (outputRefused(outputName, toStandardOutput, standard, *inputInfo, err)) return kExitOutputOpenError;

  // The header is read before the output is opened: an input that is no
  // stack (the two names swapped, say) leaves an existing output untouched.
  ProgressCounters counters;  // counted a block at a time, drawn or not
  io::FileSource file(input.get(), calls);
  StackConversion conversion(file, format, options, &counters);  // decompressed when compressed
  std::optional<ProgressLine> progress;
  if (standard.errorIsTerminal) {
    const std::optional<std::uint64_t> size =
        inputInfo->kind == io::os::FileKind::Regular ? std::optional<std::uint64_t>(inputInfo->size) : std::nullopt;
    progress.emplace(counters, size, conversion.compressed(), valueWidth(format));
  }
  // Every message is printed once the progress line is gone.
  const auto endProgress = [&progress] { progress.reset(); };
  const ConversionResult header = conversion.readHeader();
  if (header.status == ConversionStatus::ReadError) {
    endProgress();
    if (isOutOfMemory(header.error)) return outOfMemory(inputName, opened, err);
    printLine(err, withReason("error reading input file ", inputName, header.error));
    return kExitReadError;
  }
  if (header.status == ConversionStatus::IncompleteHeader) {
    endProgress();
    printLine(err, "incomplete header in input file " + shownName(inputName) + headerFailure(header, format));
    return kExitIncompleteHeader;
  }

  if (toStandardOutput) {
    opened.emplace(io::os::GuardedOutput::StandardOutput{});
  } else {
    opened.emplace(outputName);
  }
  io::os::File& output = opened->file();
  if (!output.valid()) {
    endProgress();
    printLine(err, "error opening output file ", shownName(outputName));
    return kExitOutputOpenError;
  }
  io::FileSink sink(output.get(), calls);
  const ConversionResult result = conversion.writeStack(sink);  // the input is not read after
  input.close(calls.close);
  const std::error_code closeError = output.close(calls.close);
  endProgress();
  if (result.status == ConversionStatus::ReadError && isOutOfMemory(result.error) && !closeError) {
    return outOfMemory(inputName, opened, err);
  }
  const int status = reportOutcome(result, closeError, inputName, outputName, format, err);
  // A failed write leaves a prefix that would pass for a whole stack.
  if (status == kExitWriteError) opened->discard();
  return status;
}

}  // namespace

int reportNoMemoryAtStart(int argc, const char* const* argv) {
  // Not a byte to spare: plain writes of what is there, the name as given.
  const auto put = [](std::string_view text) { io::os::writeStandardError(text); };
  put(argc > 1 ? "not enough memory to convert input file " : "not enough memory");
  showName(argc > 1 ? argv[1] : "", put);
  put("\n");
  return kExitOutOfMemory;
}

int runDriver(int argc, const char* const* argv, std::ostream& out, std::ostream& err, const io::SystemCalls& calls,
              const io::os::StandardStreams& standard) {
  const std::vector<std::string_view> arguments(argv + std::min(argc, 1), argv + std::max(argc, 1));
  const CommandLine line = readCommandLine(arguments);
  switch (line.kind) {
    case CommandLine::Kind::Usage: printUsage(out); return kExitUsage;
    case CommandLine::Kind::Help: printUsage(out); return kExitSuccess;
    case CommandLine::Kind::Version: printLine(out, "brondel ", BRONDEL_VERSION); return kExitSuccess;
    case CommandLine::Kind::Refused:
      printLine(err, line.reason);
      printUsage(out);
      return kExitUsage;
    case CommandLine::Kind::Run: break;
  }
  const std::string& inputName = line.input;
  const std::string& outputName = line.output;
  const FormatOption option = line.format;
  if (option == kTextFormat) {
    printLine(err, "output format text is not supported, use -f:s or -f:d");
    return kExitUnsupportedFormat;
  }
  const Format format = *option;

  // The output outlives the conversion, so that a run that runs out of
  // memory can clean it up once every thread of the conversion has ended.
  std::optional<io::os::GuardedOutput> opened;
  try {
    return convertFiles(inputName, outputName, format, calls, standard, err, opened);
  } catch (const std::bad_alloc&) {
    return outOfMemory(inputName, opened, err);
  }
}

}  // namespace brondel
