// Batches of work spread over threads of tarnova-host's own.
#pragma once

#include <cstddef>

#include "platform/system.h"

namespace tarnova {

// Runs `job` as System::RunInOrder() says, its work on up to `threads` threads beside the
// caller's, as many batches under way as the job has slots. With no thread to be had, or one
// slot, it is all done on the calling thread.
void RunInOrderOnThreads(const InOrderWork& job, size_t threads);

// The threads worth giving a job on this machine: one fewer than its processors, at most three.
size_t WorkThreads();

}  // namespace tarnova
