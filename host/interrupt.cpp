#include "host/interrupt.h"

#include <signal.h>

#include <array>
#include <csignal>

namespace tarnova {
namespace {

constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t noted = 0;
std::array<struct sigaction, 3> previous{};

void Note(int number) {
  // A handler may do very little safely; setting a volatile sig_atomic_t is allowed. Later signals
  // do not replace the first.
  if (noted == 0) noted = number;
}

sigset_t Watched() {
  sigset_t set;
  sigemptyset(&set);
  for (const int number : kSignals) sigaddset(&set, number);
  return set;
}

}  // namespace

InterruptWatch::InterruptWatch() {
  noted = 0;
  struct sigaction action {};
  action.sa_handler = Note;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < kSignals.size(); ++i) {
    sigaction(kSignals[i], nullptr, &previous[i]);
    // A signal the caller chose to ignore (nohup, a background job) stays ignored.
    if (previous[i].sa_handler != SIG_IGN) sigaction(kSignals[i], &action, nullptr);
  }
}

InterruptWatch::~InterruptWatch() {
  for (size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &previous[i], nullptr);
}

int InterruptWatch::signal() { return noted; }

void InterruptWatch::Check() {
  if (noted != 0) throw Interrupted{noted};
}

InterruptWatch::Deferred::Deferred() {
  const sigset_t set = Watched();
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

InterruptWatch::Deferred::~Deferred() {
  const sigset_t set = Watched();
  // A signal that arrived meanwhile is delivered here, so Note runs and the next Check throws.
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void IgnoreFileSizeSignal() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, nullptr);
}

int InterruptedExitStatus(int signal) { return 128 + signal; }

}  // namespace tarnova
