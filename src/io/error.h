// The program's one error type, from the system call to the message:
// std::error_code, in the generic category (errno values) for what the system reports
// and in one category per compressed format for damaged data (see
// decode/decode_error.h). message() is the reason a message shows.
#pragma once

#include <cerrno>
#include <system_error>

namespace brondel::io {

// An errno value, in the generic category: its message is strerror's on
// every system (Windows' system category would read it as a Windows code).
inline std::error_code systemError(int errnoValue) { return {errnoValue, std::generic_category()}; }

// The error of the system call that just failed.
inline std::error_code lastSystemError() { return systemError(errno); }

// What a read gives when it was interrupted (see ByteSource::interrupt):
// no failure, the source reads on as before once cleared.
inline std::error_code interruptedError() { return std::make_error_code(std::errc::operation_canceled); }

}  // namespace brondel::io
