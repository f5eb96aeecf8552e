#include "host/checked_progress.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace tarnova {
namespace {

// A bar that redraws itself needs a terminal that understands a carriage return and the
// erase-line sequence: not a pipe, not TERM=dumb.
bool CanDrawBar() {
  if (isatty(STDERR_FILENO) == 0) return false;
  const char* term = std::getenv("TERM");
  return term != nullptr && *term && std::strcmp(term, "dumb") != 0;
}

}  // namespace

ConsoleProgress::Mode ProgressModeFor(Quietness quietness) {
  return quietness == Quietness::kQuiet ? ConsoleProgress::Mode::kQuiet
         : CanDrawBar()                 ? ConsoleProgress::Mode::kBar
                                        : ConsoleProgress::Mode::kLines;
}

}  // namespace tarnova
