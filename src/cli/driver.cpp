#include "cli/driver.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/command_line.h"
#include "cli/file_policy.h"
#include "cli/format_option.h"
#include "cli/progress.h"
#include "cli/shown_name.h"
#include "conversion/convert_stack.h"
#include "io/error.h"
#include "io/file_stream.h"
#include "io/guarded_sink.h"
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

// What --help prints: what the program does, as it does it. (The usage
// text above stays word for word, as callers may match it.)
constexpr std::string_view kHelp[] = {
    "converting stacks in ascii format into stacks in binary format for Tarkel",
    "usage: brondel <input stack in ascii format> <output stack in binary format> [-f:s|d]",
    "       brondel --help | -h | --version",
    "-f:s   single precision: IEEE 754 binary32, 4 bytes a number",
    "-f:d   double precision: IEEE 754 binary64, 8 bytes a number (the default)",
    "The input may be compressed with gzip, zstd, xz or bzip2; either name may be /dev/stdin or /dev/stdout.",
    "Exit status: 0 converted, 1 usage, 2 text output asked for, 93 out of memory, 94 values end early,",
    "95 incomplete header, 96 reading failed or damaged input, 97 writing failed, 98 output cannot be opened,",
    "99 input cannot be opened.",
};

void printLine(std::ostream& stream, std::string_view first, std::string_view second = {},
               std::string_view third = {}) {
  stream << first << second << third << std::endl;
}

void printUsage(std::ostream& out) {
  for (const std::string_view line : kUsage) printLine(out, line);
}

void printHelp(std::ostream& out) {
  for (const std::string_view line : kHelp) printLine(out, line);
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

// What a step of the run ends with when it fails: the status, the one line
// it prints, and whether the output is emptied and removed, or cut back to
// its first `keptOutput` bytes (none standing: emptied and removed too). No
// memory is a failure of its own, its line made as it is printed (when it
// can be).
struct Failure {
  int status = kExitSuccess;
  std::string line;
  bool discardOutput = false;
  std::optional<std::uint64_t> keptOutput = std::nullopt;
};
using StepOutcome = std::optional<Failure>;  // none: the step went well

Failure outOfMemory() { return {kExitOutOfMemory, {}, true}; }

// A decoder that could not have its memory reports it as a read error.
bool isOutOfMemory(const std::error_code& error) { return io::isNoMemory(error); }

// Opens the files, converts and reports: everything after the arguments,
// one step after another, each answering what failed. end() alone stops
// the progress line, cleans up and prints.
class FileConversion {
 public:
  FileConversion(const std::string& inputName, const std::string& outputName, Format format,
                 const io::SystemCalls& calls, const io::os::StandardStreams& standard)
      : inputName_(inputName), outputName_(outputName), format_(format), calls_(calls), standard_(standard) {}

  StepOutcome run() {
    StepOutcome failure = openInputFile();
    if (!failure) failure = checkOutput();
    // The header is read before the output is opened: an input that is no
    // stack (the two names swapped, say) leaves an existing output untouched.
    if (!failure) failure = readHeader();
    if (!failure) failure = openOutput();
    if (!failure) failure = writeOutput();
    return failure;
  }

  // The run's status; with a failure, its line printed once the progress
  // line is gone and every thread of the conversion has ended, and the
  // output cleaned up when it must be. Printing itself must not fail.
  int end(const StepOutcome& failure, std::ostream& err) noexcept {
    progress_.reset();
    conversion_.reset();
    if (!failure) return kExitSuccess;
    if (opened_) {
      if (failure->discardOutput || failure->keptOutput == 0U) {
        opened_->discard();
      } else if (failure->keptOutput) {
        opened_->keepFirst(*failure->keptOutput);
      }
    }
    try {
      if (failure->status != kExitOutOfMemory) {
        printLine(err, failure->line);
      } else {
        printLine(err, "not enough memory to convert input file ", shownName(inputName_));
      }
    } catch (const std::bad_alloc&) {
      printLine(err, "not enough memory");
    }
    return failure->status;
  }

 private:
  StepOutcome openInputFile() {
    // A standard input that was closed at the start now holds the null device.
    const bool closedStandardInput = namesStandardInput(inputName_) && !standard_.inputOpen;
    input_ = closedStandardInput ? io::os::File() : openInput(inputName_);
    inputInfo_ = input_.valid() ? io::os::describe(input_.get()) : std::nullopt;
    if (!inputInfo_) return Failure{kExitInputOpenError, "error opening input file " + shownName(inputName_)};
    io::os::enlargePipe(input_.get(), options_.inputPipeSize);
    return std::nullopt;
  }

  StepOutcome checkOutput() {
    toStandardOutput_ = reachesStandardOutput(outputName_, standard_);
    const std::optional<std::string_view> refusal =
        outputRefusal(outputName_, toStandardOutput_, standard_, *inputInfo_);
    if (!refusal) return std::nullopt;
    std::string line = "error opening output file " + shownName(outputName_);
    if (!refusal->empty()) line += " (" + std::string(*refusal) + ")";
    return Failure{kExitOutputOpenError, std::move(line)};
  }

  StepOutcome readHeader() {
    file_.emplace(input_.get(), calls_);
    conversion_.emplace(*file_, format_, options_, &counters_);  // decompressed when compressed
    if (standard_.errorIsTerminal) {
      const bool regular = inputInfo_->kind == io::os::FileKind::Regular;
      const std::optional<std::uint64_t> size = regular ? std::optional<std::uint64_t>(inputInfo_->size) : std::nullopt;
      progress_.emplace(counters_, size, conversion_->compressed(), valueWidth(format_));
    }
    const ConversionResult header = conversion_->readHeader();
    if (header.status == ConversionStatus::ReadError) {
      if (isOutOfMemory(header.error)) return outOfMemory();
      return Failure{kExitReadError, withReason("error reading input file ", inputName_, header.error)};
    }
    if (header.status == ConversionStatus::IncompleteHeader) {
      return Failure{kExitIncompleteHeader,
                     "incomplete header in input file " + shownName(inputName_) + headerFailure(header, format_)};
    }
    return std::nullopt;
  }

  StepOutcome openOutput() {
    if (toStandardOutput_) {
      opened_.emplace(io::os::GuardedOutput::StandardOutput{});
    } else {
      opened_.emplace(outputName_);
    }
    if (opened_->file().valid()) return std::nullopt;
    return Failure{kExitOutputOpenError, "error opening output file " + shownName(outputName_)};
  }

  StepOutcome writeOutput() {
    io::FileSink file(opened_->file().get(), calls_);
    io::GuardedSink sink(file);  // workers write too: an interruption waits for their writes
    const ConversionResult result = conversion_->writeStack(sink);  // the input is not read after
    input_.close(calls_.close);
    const std::error_code closeError = opened_->file().close(calls_.close);
    return firstFailure(result, closeError);
  }

  // Which failure of a run whose output was opened wins: a write error
  // (a failed write leaves a prefix that would pass for a whole stack), no
  // memory, a read error, then an early end of the values.
  StepOutcome firstFailure(const ConversionResult& result, const std::error_code& closeError) const {
    const std::error_code writeError = result.status == ConversionStatus::WriteError ? result.error : closeError;
    if (writeError) {
      return Failure{kExitWriteError, withReason("error writing output file ", outputName_, writeError), true};
    }
    switch (result.status) {
      case ConversionStatus::ReadError:
        if (isOutOfMemory(result.error)) return outOfMemory();
        return Failure{kExitReadError, withReason("error reading input file ", inputName_, result.error), false,
                       result.outputKept};
      case ConversionStatus::EarlyEnd:
        return Failure{kExitValuesEndEarly, "values end early in input file " + shownName(inputName_) +
                                                rejectedWord(result.earlyEnd, format_)};
      default: return std::nullopt;
    }
  }

  const std::string& inputName_;
  const std::string& outputName_;
  const Format format_;
  const io::SystemCalls& calls_;
  const io::os::StandardStreams& standard_;
  const ConversionOptions options_ = defaultOptions();
  io::os::File input_;
  std::optional<io::os::FileInfo> inputInfo_;
  bool toStandardOutput_ = false;
  // The output outlives the conversion, so that a run that fails can clean
  // it up once every thread of the conversion has ended.
  std::optional<io::os::GuardedOutput> opened_;
  ProgressCounters counters_;  // counted a block at a time, drawn or not
  std::optional<io::FileSource> file_;
  std::optional<StackConversion> conversion_;
  std::optional<ProgressLine> progress_;
};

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
    case CommandLine::Kind::Help: printHelp(out); return kExitSuccess;
    case CommandLine::Kind::Version: printLine(out, "brondel ", BRONDEL_VERSION); return kExitSuccess;
    case CommandLine::Kind::Refused:
      printLine(err, line.reason);
      printUsage(out);
      return kExitUsage;
    case CommandLine::Kind::Run: break;
  }
  const FormatOption option = line.format;
  if (option == kTextFormat) {
    printLine(err, "output format text is not supported, use -f:s or -f:d");
    return kExitUnsupportedFormat;
  }
  FileConversion conversion(line.input, line.output, *option, calls, standard);
  StepOutcome failure;
  try {
    failure = conversion.run();
  } catch (const std::bad_alloc&) {
    failure = outOfMemory();
  }
  return conversion.end(failure, err);
}

}  // namespace brondel
