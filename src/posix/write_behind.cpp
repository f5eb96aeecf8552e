#include "posix/write_behind.h"

#include <new>
#include <system_error>
#include <utility>

#include "posix/quiet_thread.h"

namespace tarnova {

WriteBehind::WriteBehind(Write write) : write_(std::move(write)) {}

WriteBehind::~WriteBehind() {
  try {
    Drain();
  } catch (...) {
    // Quietly: what reached the file stays there; the caller chose not to ask.
  }
  if (!thread_.joinable()) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void WriteBehind::Append(std::string_view data) {
  if (filling_.size() + data.size() > kBufferSize) HandOff();
  if (data.size() >= kBufferSize) {
    // Too large to be worth a copy: written here, after everything before it.
    Drain();
    WriteHere(data);
    return;
  }
  if (filling_.capacity() < kBufferSize) filling_.reserve(kBufferSize);
  filling_.append(data);
}

void WriteBehind::Drain() {
  HandOff();
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return queued_.empty() && !writing_; });
  if (failure_) std::rethrow_exception(failure_);
}

void WriteBehind::HandOff() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (failure_) {
    filling_.clear();
    std::rethrow_exception(failure_);
  }
  if (filling_.empty()) return;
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
    struct Emptied {
      std::string& buffer;
      ~Emptied() { buffer.clear(); }
    } emptied{filling_};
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
      if (failed) failure_ = failed;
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

}  // namespace tarnova
