// Making a file durable a step at a time while it is still being written, on a thread of its
// own: the disk (and, in a virtual machine, the host's cache behind it) then writes beside the
// work that forms the bytes, and the sync at the end waits for the last step only. Asking the
// kernel to start the writeback (sync_file_range) is not enough for that: a disk with a cache
// of its own, virtual ones above all, still writes everything at the final flush.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace tarnova {

class SyncBehind {
 public:
  // `sync` makes what the file holds durable (fdatasync) and returns 0, or the errno of its
  // failure; the file must stay open until Finish() or the destructor.
  using Sync = std::function<int()>;
  explicit SyncBehind(Sync sync);
  // Waits for a sync under way.
  ~SyncBehind();
  SyncBehind(const SyncBehind&) = delete;
  SyncBehind& operator=(const SyncBehind&) = delete;

  // The file now holds `written` bytes: once that is kStep past the last sync asked for, a sync
  // is asked for, to run while the writing goes on. Called by one thread at a time.
  // Does nothing once Finish() was called, or where no thread can be had.
  void Written(uint64_t written);
  // Waits for a sync under way and stops the thread. Returns the errno of the first sync that
  // failed, 0 when none did: the kernel reports a failed writeback once, to the first sync
  // that sees it, so a failure here must fail the file even when the final sync succeeds.
  int Finish();

  // A megabyte: the waits at the end were shorter than with four, for the same CPU time.
  static constexpr uint64_t kStep = uint64_t{1} << 20;

 private:
  void Run();

  const Sync sync_;
  uint64_t asked_at_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool asked_ = false;  // a sync is asked for and not yet begun
  bool finished_ = false;
  bool no_thread_ = false;
  int failure_ = 0;
  std::thread thread_;
};

}  // namespace tarnova
