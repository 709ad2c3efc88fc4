// The parts of GuardedOutput that are the same on every system.
#include "io/os/interruption.h"
#include "io/os/watched_output.h"

namespace brondel::io::os {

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
