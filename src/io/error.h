// The program's one error type, from the system call to the message:
// std::error_code, in the generic category (errno values) for what the system reports
// and in one category per compressed format for damaged data (see
// decode/decode_error.h). message() is the reason a message shows.
#pragma once

#include <system_error>

#include "io/os/errno_error.h"  // systemError(), lastSystemError()

namespace brondel::io {

// What a read gives when it was interrupted (see ByteSource::interrupt):
// no failure, the source reads on as before once cleared.
inline std::error_code interruptedError() { return std::make_error_code(std::errc::operation_canceled); }

// No memory, said one way through the decoding stage and its pieces: this
// code in a decoder's answer and in a read's. An allocation's
// std::bad_alloc goes no further than the nearest catch, which turns it
// into this code or gives way to memory there.
inline std::error_code noMemoryError() { return systemError(ENOMEM); }
inline bool isNoMemory(const std::error_code& error) { return error == std::errc::not_enough_memory; }

}  // namespace brondel::io
