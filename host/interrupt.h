// Signals that end a run cleanly. SIGINT, SIGTERM and SIGHUP are noted by a handler; the run
// stops at its next check by throwing Interrupted, which derives from nothing, so that no
// handler of the add-in mistakes it for a failure of its own and every clean-up on the way out
// (temporary files) still runs.
#pragma once

namespace tarnova {

struct Interrupted {
  int signal;
};

class InterruptWatch {
 public:
  // Installs the handlers, except for a signal that is ignored already; the destructor puts the
  // old ones back.
  InterruptWatch();
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // The first signal noted, 0 when none came.
  static int signal();
  // Throws Interrupted when a signal has come.
  static void Check();

  // While one lives, the signals wait: a step that must not be cut short (the commit of both
  // files) finishes first; the signal is noted when it ends.
  class Deferred {
   public:
    Deferred();
    ~Deferred();
    Deferred(const Deferred&) = delete;
    Deferred& operator=(const Deferred&) = delete;
  };
};

// Ignores SIGXFSZ for the whole process, so that a write past the file-size limit (ulimit -f)
// fails as a write (EFBIG), which a run handles and reports, rather than ending the process half
// way through a file. Called once at start.
void IgnoreFileSizeSignal();

// The exit status of a run ended by `signal`: 128 + its number, as shells report it.
int InterruptedExitStatus(int signal);

}  // namespace tarnova
