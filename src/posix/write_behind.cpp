#include "posix/write_behind.h"

#include <new>
#include <system_error>
#include <utility>

#include "platform/scope_exit.h"
#include "posix/quiet_thread.h"

namespace tarnova {

WriteBehind::WriteBehind(Write write, Sync sync)
    : write_(std::move(write)), sync_(std::move(sync)) {}

WriteBehind::~WriteBehind() {
  try {
    Drain();
  } catch (...) {
    // Quietly: what reached the file stays there; the caller chose not to ask.
  }
  if (thread_.joinable()) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  StopSyncs();
}

void WriteBehind::Append(std::string_view data) {
  if (data.size() >= kBufferSize) {
    // Too large to be worth a copy: written here, after everything before it.
    Drain();
    WriteHere(data);
    return;
  }
  if (filling_.size() + data.size() > kBufferSize) HandOff(false);
  // A file that has filled a buffer is a large one: its buffers are made whole at once. Until
  // then the buffer grows with what is appended, so that a small file takes only its size.
  if (full_ && filling_.capacity() < kBufferSize) filling_.reserve(kBufferSize);
  filling_.append(data);
}

void WriteBehind::Drain() {
  HandOff(true);
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return queued_.empty() && !writing_; });
  if (failure_) std::rethrow_exception(failure_);
}

int WriteBehind::Finish() {
  Drain();
  return StopSyncs();
}

void WriteBehind::HandOff(bool last) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (failure_) {
    filling_.clear();
    std::rethrow_exception(failure_);
  }
  if (filling_.empty()) return;
  if (!last) full_ = true;
  // The whole of a file that never filled a buffer: written here, as a thread would cost more
  // than the write itself.
  if (last && !thread_.joinable()) {
    lock.unlock();
    const ScopeExit emptied([this] { filling_.clear(); });
    WriteHere(filling_);
    return;
  }
  if (!inline_ && !thread_.joinable()) {
    try {
      thread_ = QuietThread([this] { Run(); });
    } catch (const std::system_error&) {
      inline_ = true;
    } catch (const std::bad_alloc&) {
      inline_ = true;  // no memory for a thread: as when the system refuses one
    }
  }
  if (inline_) {
    lock.unlock();
    const ScopeExit emptied([this] { filling_.clear(); });
    WriteHere(filling_);
    return;
  }
  changed_.wait(lock, [this] { return queued_.size() < kQueued || failure_; });
  if (failure_) {
    filling_.clear();
    std::rethrow_exception(failure_);
  }
  queued_.push_back(std::move(filling_));
  filling_.clear();
  if (!spare_.empty()) {
    filling_ = std::move(spare_.back());
    spare_.pop_back();
  }
  changed_.notify_all();
}

void WriteBehind::WriteHere(std::string_view data) {
  try {
    write_(data);
  } catch (...) {
    const std::lock_guard<std::mutex> lock(mutex_);
    failure_ = std::current_exception();
    throw;
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  Written(data.size());
}

void WriteBehind::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !queued_.empty() || stopping_; });
    if (queued_.empty()) return;
    std::string piece = std::move(queued_.front());
    queued_.pop_front();
    writing_ = true;
    if (!failure_) {
      lock.unlock();
      std::exception_ptr failed;
      try {
        write_(piece);
      } catch (...) {
        failed = std::current_exception();
      }
      lock.lock();
      if (failed) {
        failure_ = failed;
      } else {
        Written(piece.size());
      }
    }
    writing_ = false;
    piece.clear();
    try {
      spare_.push_back(std::move(piece));
    } catch (const std::bad_alloc&) {
      // No room to keep it for the next buffer, which is then made afresh: on this thread, an
      // exception would end the process.
    }
    changed_.notify_all();
  }
}

void WriteBehind::Written(size_t data) {
  written_ += data;
  if (!sync_ || written_ - sync_asked_at_ < kStep || syncs_stopped_ || no_sync_thread_) return;
  sync_asked_at_ = written_;
  if (!sync_thread_.joinable()) {
    try {
      sync_thread_ = QuietThread([this] { RunSyncs(); });
    } catch (const std::system_error&) {
      no_sync_thread_ = true;
      return;
    } catch (const std::bad_alloc&) {
      no_sync_thread_ = true;  // no memory for a thread: as when the system refuses one
      return;
    }
  }
  // A sync asked for and not yet begun covers these bytes too.
  sync_asked_ = true;
  sync_changed_.notify_one();
}

void WriteBehind::RunSyncs() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    sync_changed_.wait(lock, [this] { return sync_asked_ || syncs_stopped_; });
    // Stopped: the final sync, which follows, covers what is asked for and not yet begun.
    if (syncs_stopped_) return;
    sync_asked_ = false;
    lock.unlock();
    const int failed = sync_();
    lock.lock();
    if (sync_failure_ == 0) sync_failure_ = failed;
  }
}

int WriteBehind::StopSyncs() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    syncs_stopped_ = true;
  }
  sync_changed_.notify_one();
  if (sync_thread_.joinable()) sync_thread_.join();
  const std::lock_guard<std::mutex> lock(mutex_);
  return sync_failure_;
}

}  // namespace tarnova
