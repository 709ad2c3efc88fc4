#include "cli/driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include "cli/signal_cleanup.h"
#include "conversion/convert_stack.h"
#include "io/fd_stream.h"
#include "io/unique_fd.h"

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

// Opens the input for reading. A directory opens under POSIX but cannot be
// read as a stack, so it counts as an input that cannot be opened.
io::UniqueFd openInput(const std::string& name, int pipeSize, struct stat& info) {
  io::UniqueFd fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fd;
  if (::fstat(fd.get(), &info) != 0 || S_ISDIR(info.st_mode)) return io::UniqueFd();
#if defined(F_SETPIPE_SZ) && !defined(BRONDEL_PORTABLE_POSIX)
  // A pipe of 64 KiB makes the writer and this reader take turns sixteen
  // times per chunk; a larger one (where the system allows it) lets each
  // run longer. Nothing depends on it succeeding.
  if (S_ISFIFO(info.st_mode)) ::fcntl(fd.get(), F_SETPIPE_SZ, pipeSize);
#else
  static_cast<void>(pipeSize);  // pipes keep the system's size
#endif
  return fd;
}

// The names of the process's own standard input.
bool namesStandardInput(std::string_view name) {
  return name == "/dev/stdin" || name == "/dev/fd/0" || name == "/proc/self/fd/0";
}

// The same file, whatever path or link leads there.
bool sameFile(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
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
bool reachesStandardOutput(const std::string& name, const io::StandardDescriptors& standard) {
  if (namesStandardOutput(name)) return true;
  struct stat named {};
  struct stat output {};
  return standard.outputOpen && ::stat(name.c_str(), &named) == 0 && ::fstat(STDOUT_FILENO, &output) == 0 &&
         sameFile(named, output);
}

// True when writing `output` writes into the input `input` (the same
// device and inode, whatever path or link leads there): a regular file or
// a device would be overwritten before it is read, a pipe or FIFO would
// feed the very reading that waits for its end. Terminals and sockets
// carry each direction apart, so reading one and writing it is no harm.
bool writesIntoInput(const struct stat& output, const struct stat& input) {
  const bool oneWay = S_ISREG(input.st_mode) || S_ISBLK(input.st_mode) || S_ISFIFO(input.st_mode);
  return oneWay && sameFile(output, input);
}

// The output's file as it stands before the run writes it, if there is one.
bool statOutput(const std::string& name, bool standardOutput, struct stat& info) {
  return standardOutput ? ::fstat(STDOUT_FILENO, &info) == 0 : ::stat(name.c_str(), &info) == 0;
}

// Refuses, with its message, an output that cannot be written or would
// write into the input; checked before anything is read or opened for it.
bool outputRefused(const std::string& name, bool standardOutput, const io::StandardDescriptors& standard,
                   const struct stat& input, std::ostream& err) {
  if (standardOutput && !standard.outputOpen) {
    printLine(err, "error opening output file ", shownName(name));
    return true;
  }
  if (struct stat output{}; statOutput(name, standardOutput, output) && writesIntoInput(output, input)) {
    printLine(err, "error opening output file ", shownName(name), " (same file as the input)");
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
int outOfMemory(const std::string& inputName, std::optional<GuardedOutput>& opened, std::ostream& err) {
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
                 const io::SystemCalls& calls, const io::StandardDescriptors& standard, std::ostream& err,
                 std::optional<GuardedOutput>& opened) {
  const ConversionOptions options = defaultOptions();
  struct stat inputInfo {};
  // A standard input that was closed at the start now holds /dev/null.
  const bool closedStandardInput = namesStandardInput(inputName) && !standard.inputOpen;
  io::UniqueFd input = closedStandardInput ? io::UniqueFd() : openInput(inputName, options.inputPipeSize, inputInfo);
  if (!input.valid()) {
    printLine(err, "error opening input file ", shownName(inputName));
    return kExitInputOpenError;
  }
  const bool toStandardOutput = reachesStandardOutput(outputName, standard);
  if (outputRefused(outputName, toStandardOutput, standard, inputInfo, err)) return kExitOutputOpenError;

  // The header is read before the output is opened: an input that is no
  // stack (the two names swapped, say) leaves an existing output untouched.
  ProgressCounters counters;  // counted a block at a time, drawn or not
  io::FdSource file(input.get(), calls);
  StackConversion conversion(file, format, options, &counters);  // decompressed when compressed
  std::optional<ProgressLine> progress;
  if (standard.errorIsTerminal) {
    const std::optional<std::uint64_t> size =
        S_ISREG(inputInfo.st_mode) ? std::optional<std::uint64_t>(inputInfo.st_size) : std::nullopt;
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
    opened.emplace(GuardedOutput::StandardOutput{});
  } else {
    opened.emplace(outputName);
  }
  io::UniqueFd& output = opened->fd();
  if (!output.valid()) {
    endProgress();
    printLine(err, "error opening output file ", shownName(outputName));
    return kExitOutputOpenError;
  }
  io::FdSink sink(output.get(), calls);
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
  const auto put = [](std::string_view text) {
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
  };
  put(argc > 1 ? "not enough memory to convert input file " : "not enough memory");
  char spelling[4];
  for (const char* c = argc > 1 ? argv[1] : ""; *c != '\0'; ++c) put(shownByte(*c, spelling));
  put("\n");
  return kExitOutOfMemory;
}

int runDriver(int argc, const char* const* argv, std::ostream& out, std::ostream& err, const io::SystemCalls& calls,
              const io::StandardDescriptors& standard) {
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
  std::optional<GuardedOutput> opened;
  try {
    return convertFiles(inputName, outputName, format, calls, standard, err, opened);
  } catch (const std::bad_alloc&) {
    return outOfMemory(inputName, opened, err);
  }
}

}  // namespace brondel
