#include "posix/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_system.h"

namespace tarnova {
namespace {

// The fake, its work on `threads` threads of the host's own.
class QuietWorkersSystem : public testing::FakeSystem {
 public:
  explicit QuietWorkersSystem(size_t threads) : threads_(threads) {}
  std::unique_ptr<Workers> StartWorkers(size_t pieces, std::function<void(size_t)> work) override {
    return StartQuietWorkers(threads_, pieces, std::move(work));
  }

 private:
  size_t threads_;
};

void RunInOrderOnThreads(const InOrderWork& job, size_t threads) {
  QuietWorkersSystem system(threads);
  system.RunInOrder(job);
}

// A job of `batches` batches over `slots` slots that records what was called, where, and in
// what order. Each slot holds the number of the batch filled into it.
struct Recorder {
  Recorder(size_t slots, size_t count) : in_slot(slots), batches(count) {}

  InOrderWork Job() {
    InOrderWork job;
    job.slots = in_slot.size();
    job.fill = [this](size_t slot) {
      Note("fill", filled);
      if (filled == batches) return false;
      in_slot[slot] = filled++;
      return true;
    };
    job.work = [this](size_t slot) {
      Note("work", in_slot[slot]);
      if (work) work(in_slot[slot]);
    };
    job.finish = [this](size_t slot) {
      Note("finish", in_slot[slot]);
      finished.push_back(in_slot[slot]);
    };
    return job;
  }

  void Note(const std::string& call, size_t batch) {
    const std::lock_guard lock(mutex);
    calls.push_back(call + " " + std::to_string(batch));
    if (std::this_thread::get_id() != caller) ++off_caller;
  }

  std::vector<size_t> in_slot;
  size_t batches;
  size_t filled = 0;
  std::vector<size_t> finished;
  std::function<void(size_t batch)> work;
  std::mutex mutex;
  std::vector<std::string> calls;
  int off_caller = 0;
  const std::thread::id caller = std::this_thread::get_id();
};

std::vector<size_t> Numbers(size_t n) {
  std::vector<size_t> numbers;
  for (size_t k = 0; k < n; ++k) numbers.push_back(k);
  return numbers;
}

TEST(WorkersTest, WorkRunsBesideAndBatchesAreFinishedInTheOrderFilled) {
  Recorder recorder(4, 40);
  // The first batch's work waits for another batch's work to begin: it only can on a thread.
  std::promise<void> second;
  std::shared_future<void> second_began = second.get_future().share();
  std::atomic<bool> overlapped{false};
  std::atomic<int> began{0};
  recorder.work = [&](size_t batch) {
    if (++began == 2) second.set_value();
    if (batch == 0) {
      overlapped = second_began.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    }
    // Later batches take less time than earlier ones, so that they are worked out of order.
    std::this_thread::sleep_for(std::chrono::microseconds(100 * (40 - batch)));
  };
  RunInOrderOnThreads(recorder.Job(), 3);
  EXPECT_TRUE(overlapped);
  EXPECT_EQ(recorder.finished, Numbers(40));
  EXPECT_EQ(began.load(), 40);
  // Only work leaves the caller's thread: 40 calls of it, no fill and no finish.
  EXPECT_EQ(recorder.off_caller, 40);
}

TEST(WorkersTest, WithoutThreadsOrWithOneSlotEachBatchIsDoneBeforeTheNext) {
  for (const auto& [threads, slots] : {std::pair<size_t, size_t>{0, 4}, {3, 1}}) {
    SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(slots) + " slots");
    Recorder recorder(slots, 2);
    RunInOrderOnThreads(recorder.Job(), threads);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"fill 0", "work 0", "finish 0", "fill 1",
                                                        "work 1", "finish 1", "fill 2"}));
    EXPECT_EQ(recorder.off_caller, 0);
  }
}

// The first failure is thrown, nothing is filled or finished after it, and no work is still
// under way (work queued may still have begun).
TEST(WorkersTest, AFailureEndsTheRunOnceTheWorkUnderWayHasReturned) {
  for (const std::string failing : {"fill", "work", "finish"}) {
    SCOPED_TRACE(failing);
    Recorder recorder(4, 40);
    std::atomic<int> under_way{0};
    std::atomic<bool> thrown{false};
    std::atomic<int> called_after{0};
    recorder.work = [&](size_t batch) {
      ++under_way;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      --under_way;
      // The caller goes on filling and finishing until it comes to batch 9.
      if (failing == "work" && batch == 9) {
        throw std::runtime_error("work 9 failed");
      }
    };
    InOrderWork job = recorder.Job();
    job.fill = [&, fill = job.fill](size_t slot) {
      if (thrown) ++called_after;
      if (failing == "fill" && recorder.filled == 9) {
        thrown = true;
        throw std::runtime_error("fill 9 failed");
      }
      return fill(slot);
    };
    job.finish = [&, finish = job.finish](size_t slot) {
      if (thrown) ++called_after;
      if (failing == "finish" && recorder.in_slot[slot] == 9) {
        thrown = true;
        throw std::runtime_error("finish 9 failed");
      }
      finish(slot);
    };
    try {
      RunInOrderOnThreads(job, 3);
      ADD_FAILURE() << "no failure came out";
    } catch (const std::runtime_error& failure) {
      EXPECT_EQ(failure.what(), failing + " 9 failed");
      EXPECT_EQ(under_way.load(), 0);
    }
    EXPECT_EQ(called_after.load(), 0);
    // Batch 9 is filled once batch 5 is finished and its slot free; those after it are not.
    EXPECT_EQ(recorder.finished, Numbers(failing == "fill" ? 6 : 9));
  }
}

}  // namespace
}  // namespace tarnova
