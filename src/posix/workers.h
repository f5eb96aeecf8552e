// Workers on threads of tarnova-host's own (QuietThread), for PosixSystem::StartWorkers().
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "platform/system.h"

namespace tarnova {

// Up to `threads` threads that call `work` on the pieces (below `pieces`) handed to them;
// fewer when the system gives fewer, nullptr when it gives none (or `threads` is 0). Never
// throws.
std::unique_ptr<Workers> StartQuietWorkers(size_t threads, size_t pieces,
                                           std::function<void(size_t)> work);

// The threads worth giving a job on this machine: one fewer than its processors, at most three.
size_t WorkThreads();

}  // namespace tarnova
