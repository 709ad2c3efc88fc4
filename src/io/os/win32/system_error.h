// Windows' error codes as the program's errors: the errno value of the
// same meaning, so that a message reads as it does under POSIX.
#pragma once

#include <system_error>

namespace brondel::io::os {

std::error_code errorFromWindows(unsigned long code);
// The error of the Windows call that just failed.
std::error_code lastWindowsError();

}  // namespace brondel::io::os
