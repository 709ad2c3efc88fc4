// The parts of GuardedOutput that are the same on every system.
#include <utility>

#include "io/os/file_system.h"
#include "io/os/interruption.h"
#include "io/os/watched_output.h"

namespace brondel::io::os {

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
  detail::unwatchFile();
  kept_ = File();
}

void GuardedOutput::discard() {
  if (!kept_.valid()) return;
  detail::cleanUpWatchedFile();
  keep();
}

}  // namespace brondel::io::os
