// What the system reports, as the program's one error type
// (std::error_code, see io/error.h): errno values in the generic category,
// whose message is strerror's on every system (Windows' system category
// would read it as a Windows code).
#pragma once

#include <cerrno>
#include <system_error>

namespace brondel::io {

inline std::error_code systemError(int errnoValue) { return {errnoValue, std::generic_category()}; }

// The error of the system call that just failed.
inline std::error_code lastSystemError() { return systemError(errno); }

}  // namespace brondel::io
