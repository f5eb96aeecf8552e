#include "posix/quiet_thread.h"

#include <pthread.h>
#include <signal.h>

#include <utility>

namespace tarnova {

std::thread QuietThread(std::function<void()> work) {
  // A new thread takes the signal mask of the thread that makes it.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  struct Restore {
    sigset_t& before;
    ~Restore() { pthread_sigmask(SIG_SETMASK, &before, nullptr); }
  } restore{before};
  return std::thread(std::move(work));
}

}  // namespace tarnova
