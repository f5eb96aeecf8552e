#include "posix/workers.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "posix/quiet_thread.h"

namespace tarnova {

namespace {

// What the caller and the threads share: the pieces handed and waiting for work, and per piece
// whether its work has returned and what it threw.
class Crew : public Workers {
 public:
  Crew(std::function<void(size_t)> work, size_t threads, size_t pieces)
      : work_(std::move(work)), done_(pieces), failed_(pieces) {
    try {
      // Room first: a thread made and then not kept would end the process.
      threads_.reserve(threads);
      for (size_t k = 0; k < threads; ++k) threads_.push_back(QuietThread([this] { Serve(); }));
    } catch (...) {
      // Fewer threads than asked for (no thread, or no memory for one); none at all leaves the
      // work to the caller. Nothing may leave here with a thread running.
    }
  }
  // Work handed and not begun is dropped; work under way returns before the threads are gone.
  ~Crew() override {
    {
      const std::lock_guard lock(mutex_);
      closing_ = true;
    }
    to_work_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  bool empty() const { return threads_.empty(); }

  void Hand(size_t piece) override {
    {
      const std::lock_guard lock(mutex_);
      done_[piece] = false;
      queue_.push_back(piece);
    }
    to_work_.notify_one();
  }

  // Waits for the work on `piece` and throws what it threw.
  void Await(size_t piece) override {
    std::unique_lock lock(mutex_);
    worked_.wait(lock, [&] { return done_[piece]; });
    if (failed_[piece]) std::rethrow_exception(std::exchange(failed_[piece], nullptr));
  }

 private:
  void Serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      to_work_.wait(lock, [&] { return closing_ || !queue_.empty(); });
      if (closing_) return;
      const size_t piece = queue_.front();
      queue_.pop_front();
      lock.unlock();
      std::exception_ptr failure;
      try {
        work_(piece);
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      failed_[piece] = failure;
      done_[piece] = true;
      worked_.notify_all();
    }
  }

  const std::function<void(size_t)> work_;
  std::mutex mutex_;
  std::condition_variable to_work_;
  std::condition_variable worked_;
  std::deque<size_t> queue_;
  std::vector<bool> done_;
  std::vector<std::exception_ptr> failed_;
  bool closing_ = false;
  std::vector<std::thread> threads_;  // last: they start once the rest is made
};

}  // namespace

std::unique_ptr<Workers> StartQuietWorkers(size_t threads, size_t pieces,
                                           std::function<void(size_t)> work) {
  if (threads == 0) return nullptr;
  try {
    auto crew = std::make_unique<Crew>(std::move(work), threads, pieces);
    if (crew->empty()) return nullptr;
    return crew;
  } catch (const std::bad_alloc&) {
    return nullptr;  // no memory for the crew: the caller does the work
  }
}

size_t WorkThreads() {
  const unsigned processors = std::thread::hardware_concurrency();
  return processors > 1 ? std::min<size_t>(processors - 1, 3) : 0;
}

}  // namespace tarnova
