// The order in which System::RunInOrder() fills, hands out and finishes batches: the policy,
// written once over whatever Workers a System gives.
#pragma once

#include "platform/system.h"

namespace tarnova {

// Runs `job` as System::RunInOrder() says. Without `workers` (or with one slot) each batch is
// filled, worked and finished before the next is filled, all on the calling thread. With them,
// batch n goes in slot n % slots and is handed to the workers as piece `slot` once filled;
// slots fill up ahead of the oldest batch, which is awaited and finished first.
void RunInOrderWith(const InOrderWork& job, Workers* workers);

}  // namespace tarnova
