// The standard streams and the program's arguments, as the system gives them.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "io/os/native_file.h"

namespace brondel::io::os {

struct StandardStreams {
  bool inputOpen = true;
  bool outputOpen = true;
  bool errorOpen = true;
  bool errorIsTerminal = false;  // standard error is a terminal or console, where progress may be drawn
};

// Tells which standard streams are open, and puts the null device on each
// one that is not: a file the program opens later can then never take the
// place of a standard stream and receive what is meant for it. Call once,
// at the start.
StandardStreams reserveStandardStreams();

NativeFile standardInput();
NativeFile standardOutput();

// The streams messages and usage text go to: on a console the text shows
// as characters (a name in UTF-8 included), elsewhere the bytes go as they are.
std::ostream& messageStream();  // standard error
std::ostream& textStream();     // standard output

// Writes `text` to standard error as messageStream() would, allocating
// nothing: for the report that there is no memory.
void writeStandardError(std::string_view text);

// The arguments as UTF-8 (under Windows from the UTF-16 command line, split
// as the runtime splits it, no wildcard expanded), the program's name first.
std::vector<std::string> programArguments(int argc, char** argv);

}  // namespace brondel::io::os
