// Writing a file on a thread of its own, for the files written whole: the copying of their bytes
// into the OS's cache runs beside the work that forms them, once a file has filled a buffer (a
// smaller one is written at its drain, without a thread). Given a sync, the file is also made
// durable a step at a time while it is still being written, on a second thread: the disk (and,
// in a virtual machine, the host's cache behind it) then writes beside the work that forms the
// bytes, and the sync at the end waits for the last step only. Asking the kernel to start the
// writeback (sync_file_range) is not enough for that: a disk with a cache of its own, virtual
// ones above all, still writes everything at the final flush.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tarnova {

class WriteBehind {
 public:
  // `write` hands all of its bytes to the file or throws; it is called with the pieces in the
  // order they were appended, one call at a time, on the writing thread or on the caller's: for
  // a file that never filled a buffer (no thread is started for it), for a piece of a buffer's
  // size or more, and where no thread could be had.
  using Write = std::function<void(std::string_view)>;
  // `sync` makes what the file holds durable (fdatasync) and returns 0, or the errno of its
  // failure; it is called on the syncing thread, beside `write`, and the file must stay open
  // until the writer is gone. Without one, nothing is synced.
  using Sync = std::function<int()>;
  explicit WriteBehind(Write write, Sync sync = nullptr);
  // Writes what was appended and not yet written, quietly, and waits for both threads.
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // Adds `data` after what was appended before. The failure of an earlier write is thrown by
  // the next Append() that fills a buffer, or by Drain(): once a write has failed, nothing more
  // is written.
  void Append(std::string_view data);
  // Returns once everything appended is written; throws the failure of any write.
  void Drain();
  // Drains, then waits for a sync under way and asks for no more. Returns the errno of the first
  // sync that failed, 0 when none did: the kernel reports a failed writeback once, to the first
  // sync that sees it, so a failure here must fail the file even when the final sync succeeds.
  int Finish();

  static constexpr size_t kBufferSize = size_t{1} << 18;
  // Three buffers wait at most while one is written: the thread that forms the bytes waits only
  // when the OS cannot keep up with it.
  static constexpr size_t kQueued = 3;
  // The most bytes appended and not yet in the file: a buffer being filled, those waiting, and
  // the one being written.
  static constexpr size_t kMostHeld = (kQueued + 2) * kBufferSize;
  // Once the file holds a step more than when the last sync was asked for, another is asked
  // for. A megabyte: the waits at the end were shorter than with four, for the same CPU time.
  static constexpr uint64_t kStep = uint64_t{1} << 20;

 private:
  // Hands the buffer being filled to the writing thread; `last` when no more follows soon (a
  // drain), which a file that never filled a buffer writes on the caller's thread.
  void HandOff(bool last);
  // Writes on the caller's thread; a failure is kept, as one on the writing thread is.
  void WriteHere(std::string_view data);
  void Run();
  // `data` is in the file: asks for a sync when a step more is. Called with mutex_ held.
  void Written(size_t data);
  void RunSyncs();
  int StopSyncs();

  Write write_;
  const Sync sync_;
  std::string filling_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queued_;
  std::vector<std::string> spare_;
  bool writing_ = false;
  bool stopping_ = false;
  bool inline_ = false;  // no thread could be had: the caller writes
  bool full_ = false;    // a buffer was filled: the file is large enough for the thread
  std::exception_ptr failure_;
  // The syncing thread's own: the writing one is not woken by it, nor it by each buffer.
  std::condition_variable sync_changed_;
  uint64_t written_ = 0;
  uint64_t sync_asked_at_ = 0;
  bool sync_asked_ = false;  // a sync is asked for and not yet begun
  bool syncs_stopped_ = false;
  bool no_sync_thread_ = false;  // none could be had: the final sync does it all
  int sync_failure_ = 0;
  std::thread thread_;
  std::thread sync_thread_;
};

}  // namespace tarnova
