// Threads of tarnova-host's own, which take no signals.
#pragma once

#include <functional>
#include <thread>

namespace tarnova {

// A thread running `work`, started with every signal blocked: the signals stay the thread's
// that started it, as the host's handling of them expects. Throws std::system_error when no
// thread can be had.
std::thread QuietThread(std::function<void()> work);

}  // namespace tarnova
