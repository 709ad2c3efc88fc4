// The parts of GuardedOutput and OutputWrite that are the same on every
// system.
#include <atomic>
#include <utility>

#include "io/os/file_system.h"
#include "io/os/interruption.h"
#include "io/os/watched_output.h"

namespace brondel::io::os {

namespace {

// Writes of the output under way on threads other than the cleaning one,
// and whether an interruption is being handled (no such write begins
// from then on).
std::atomic<int> writesUnderWay{0};
std::atomic<bool> cleaning{false};

}  // namespace

namespace detail {

void closeWriteGate() { cleaning.store(true); }
bool otherThreadsWriting() { return writesUnderWay.load() != 0; }

}  // namespace detail

OutputWrite::OutputWrite() : counted_(!detail::onCleaningThread()), allowed_(true) {
  if (!counted_) return;
  writesUnderWay.fetch_add(1);  // before the look at `cleaning`, which the handler sets before it waits
  allowed_ = !cleaning.load();
}

OutputWrite::~OutputWrite() {
  if (counted_) writesUnderWay.fetch_sub(1);
}

GuardedOutput::GuardedOutput(const std::string& name) {
  installInterruptCleanup();
  detail::holdInterruptions();
  OpenedOutput opened = openForWriting(name);
  file_ = std::move(opened.file);
  if (file_.valid()) watch(name, opened.created);
  detail::releaseInterruptions();
}

GuardedOutput::~GuardedOutput() { keep(); }

void GuardedOutput::keep() {
  if (!kept_.valid()) return;
  // The run's outcome is known: an interruption from now on is held for
  // good, so that a run that ends by a signal never leaves a stack, and one
  // that leaves a stack ends with its status (exiting may take a while).
  detail::holdInterruptions();
  detail::unwatchFile();
  kept_ = File();
}

void GuardedOutput::discard() {
  if (!kept_.valid()) return;
  detail::cleanUpWatchedFile();
  keep();
}

void GuardedOutput::keepFirst(std::uint64_t written) {
  if (!kept_.valid()) return;
  detail::cutWatchedFileTo(written);
  keep();
}

}  // namespace brondel::io::os
