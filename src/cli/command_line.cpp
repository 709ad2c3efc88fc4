#include "cli/command_line.h"

#include <initializer_list>

#include "cli/shown_name.h"

namespace brondel {
namespace {

constexpr std::string_view kFormatMark = "-f:";

// The reason, its pieces appended one after another.
CommandLine refused(std::initializer_list<std::string_view> pieces) {
  CommandLine line;
  line.kind = CommandLine::Kind::Refused;
  for (const std::string_view piece : pieces) line.reason.append(piece);
  return line;
}

}  // namespace

CommandLine readCommandLine(const std::vector<std::string_view>& arguments) {
  CommandLine line;
  if (arguments.size() == 1) {
    if (arguments[0] == "--help" || arguments[0] == "-h") line.kind = CommandLine::Kind::Help;
    if (arguments[0] == "--version") line.kind = CommandLine::Kind::Version;
  }
  if (arguments.size() < 2) return line;
  // Three names where two and an option belong are most often a wildcard
  // the shell expanded: converting the first into the second would
  // overwrite a stack.
  if (arguments.size() > 3) {
    const std::string count = std::to_string(arguments.size());
    return refused({"too many arguments (", count, "): give an input, an output and at most one of -f:s and -f:d"});
  }
  if (arguments.size() == 3 && arguments[2].find(kFormatMark) == std::string_view::npos) {
    return refused({"\"", shownName(arguments[2]), "\" is no format option: use -f:s or -f:d"});
  }
  if (arguments[1].starts_with(kFormatMark)) {
    return refused({"\"", shownName(arguments[1]), "\" is a format option, not an output name: name the output first"});
  }
  line.kind = CommandLine::Kind::Run;
  line.input = arguments[0];
  line.output = arguments[1];
  line.format = decodeFormatOption(arguments.size() == 3 ? std::optional(arguments[2]) : std::nullopt);
  return line;
}

}  // namespace brondel
