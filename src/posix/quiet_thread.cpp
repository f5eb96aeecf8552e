#include "posix/quiet_thread.h"

#include <pthread.h>
#include <signal.h>

#include <utility>

#include "platform/scope_exit.h"

namespace tarnova {

std::thread QuietThread(std::function<void()> work) {
  // A new thread takes the signal mask of the thread that makes it.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  const ScopeExit restore([&before] { pthread_sigmask(SIG_SETMASK, &before, nullptr); });
  return std::thread(std::move(work));
}

}  // namespace tarnova
