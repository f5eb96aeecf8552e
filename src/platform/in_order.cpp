/*
 * Passes batches through a ring of slots so that finish() takes them in the order fill() made
 * them, whichever is worked first.
 */
#include "platform/in_order.h"

namespace tarnova {

namespace {

void RunInOrderHere(const InOrderWork& job) {
  while (job.fill(0)) {
    job.work(0);
    job.finish(0);
  }
}

}  // namespace

void RunInOrderWith(const InOrderWork& job, Workers* workers) {
  if (workers == nullptr || job.slots < 2) return RunInOrderHere(job);
  size_t filled = 0;
  size_t finished = 0;
  bool more = true;
  for (;;) {
    // With 3 slots, batch 3 reuses slot 0, so it is not filled until batch 0 is finished.
    while (more && filled - finished < job.slots) {
      const size_t slot = filled % job.slots;
      more = job.fill(slot);
      if (!more) break;
      workers->Hand(slot);
      ++filled;
    }
    // Equal only once fill() has returned false: until then the loop above leaves at least one
    // batch out.
    if (finished == filled) return;
    const size_t slot = finished % job.slots;
    workers->Await(slot);
    job.finish(slot);
    ++finished;
  }
}

void System::RunInOrder(const InOrderWork& job) {
  // One slot leaves nothing to do beside the caller: no thread is started for it.
  const std::unique_ptr<Workers> workers =
      job.slots < 2 ? nullptr : StartWorkers(job.slots, job.work);
  RunInOrderWith(job, workers.get());
}

}  // namespace tarnova
