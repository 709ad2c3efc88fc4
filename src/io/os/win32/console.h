// Text to a standard stream under Windows: on a console as characters
// (WriteConsoleW, the program's UTF-8 turned into UTF-16), elsewhere the
// bytes as they are. Allocates nothing.
#pragma once

#include <string_view>

#include "io/os/native_file.h"

namespace brondel::io::os {

bool isConsole(NativeFile file);
void writeText(NativeFile file, std::string_view text);

}  // namespace brondel::io::os
