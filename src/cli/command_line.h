// What the arguments ask for, before any file is looked at: a run, the
// usage text, the version, or a refusal of arguments that are not what
// they look like (a shell's wildcard that expanded to several names, an
// option in the output's place, an option spelt otherwise).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/format_option.h"

namespace brondel {

struct CommandLine {
  enum class Kind {
    Run,      // convert `input` into `output`
    Usage,    // fewer than two arguments: the usage text, status 1
    Help,     // --help or -h alone: the usage text, status 0
    Version,  // --version alone
    Refused,  // `reason` on standard error, then the usage text, status 1
  };
  Kind kind = Kind::Usage;
  std::string input;
  std::string output;
  FormatOption format;  // for Run: the precision, or kTextFormat
  std::string reason;   // for Refused: one line, names shown escaped
};

// Reads the arguments after the program's name.
CommandLine readCommandLine(const std::vector<std::string_view>& arguments);

}  // namespace brondel
