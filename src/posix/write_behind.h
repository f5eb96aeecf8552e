// Writing a file on a thread of its own, for the files written whole: the copying of their bytes
// into the OS's cache runs beside the work that forms them.
#pragma once

#include <condition_variable>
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
  // order they were appended, one call at a time, on the writing thread or, for a piece of a
  // buffer's size or more and where no thread could be had, on the caller's.
  using Write = std::function<void(std::string_view)>;
  explicit WriteBehind(Write write);
  // Writes what was appended and not yet written, quietly, and waits for the thread.
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // Adds `data` after what was appended before. The failure of an earlier write is thrown by
  // the next Append() that fills a buffer, or by Drain(): once a write has failed, nothing more
  // is written.
  void Append(std::string_view data);
  // Returns once everything appended is written; throws the failure of any write.
  void Drain();

  static constexpr size_t kBufferSize = size_t{1} << 18;
  // Three buffers wait at most while one is written: the thread that forms the bytes waits only
  // when the OS cannot keep up with it.
  static constexpr size_t kQueued = 3;
  // The most bytes appended and not yet in the file: a buffer being filled, those waiting, and
  // the one being written.
  static constexpr size_t kMostHeld = (kQueued + 2) * kBufferSize;

 private:
  void HandOff();
  // Writes on the caller's thread; a failure is kept, as one on the writing thread is.
  void WriteHere(std::string_view data);
  void Run();

  Write write_;
  std::string filling_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queued_;
  std::vector<std::string> spare_;
  bool writing_ = false;
  bool stopping_ = false;
  bool inline_ = false;  // no thread could be had: the caller writes
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace tarnova
