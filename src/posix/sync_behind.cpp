#include "posix/sync_behind.h"

#include <new>
#include <system_error>
#include <utility>

#include "posix/quiet_thread.h"

namespace tarnova {

SyncBehind::SyncBehind(Sync sync) : sync_(std::move(sync)) {}

SyncBehind::~SyncBehind() { Finish(); }

void SyncBehind::Written(uint64_t written) {
  if (written - asked_at_ < kStep) return;
  std::unique_lock<std::mutex> lock(mutex_);
  if (finished_ || no_thread_) return;
  asked_at_ = written;
  if (!thread_.joinable()) {
    try {
      thread_ = QuietThread([this] { Run(); });
    } catch (const std::system_error&) {
      no_thread_ = true;  // the final sync does it all
      return;
    } catch (const std::bad_alloc&) {
      no_thread_ = true;  // no memory for a thread: as when the system refuses one
      return;
    }
  }
  // A sync asked for and not yet begun covers these bytes too.
  asked_ = true;
  lock.unlock();
  changed_.notify_all();
}

int SyncBehind::Finish() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  const std::lock_guard<std::mutex> lock(mutex_);
  return failure_;
}

void SyncBehind::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return asked_ || finished_; });
    // Finished: the final sync, which follows, covers what is asked for and not yet begun.
    if (finished_) return;
    asked_ = false;
    lock.unlock();
    const int failed = sync_();
    lock.lock();
    if (failure_ == 0) failure_ = failed;
  }
}

}  // namespace tarnova
