// What each system's interruption handling gives GuardedOutput, whose
// keeping and discarding are the same on every system.
#pragma once

#include <cstdint>

namespace brondel::io::os::detail {

// Empties the watched file back to its length before the run, and removes
// it when the run created it; nothing when no file is watched.
void cleanUpWatchedFile();
// Cuts the watched file back to its length before the run and the first
// `written` bytes the run wrote; nothing when no file is watched.
void cutWatchedFileTo(std::uint64_t written);
// The handler watches no file from now on.
void unwatchFile();
// From holdInterruptions() to releaseInterruptions() an interruption waits,
// so that a file being opened is cleaned up exactly when the open made or
// emptied it; releaseInterruptions() then acts on one that came.
void holdInterruptions();
void releaseInterruptions();

// The gate of OutputWrite. The system's part: whether the calling thread
// is the one that cleans up (its writes are held by the interruption
// itself). The handler closes the gate, then waits while
// otherThreadsWriting() before it empties a file; both only read and
// write lock-free atomics, safe in a signal handler.
bool onCleaningThread();
void closeWriteGate();
bool otherThreadsWriting();

}  // namespace brondel::io::os::detail
