#include "platform/in_order.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/fake_system.h"

namespace tarnova {
namespace {

// A job of `batches` batches whose calls are written down in `calls`; the work of batch
// `failing_work` throws.
struct Recorder {
  Recorder(size_t slots, size_t count) : in_slot(slots), batches(count) {}

  InOrderWork Job() {
    InOrderWork job;
    job.slots = in_slot.size();
    job.fill = [this](size_t slot) {
      calls.push_back("fill " + std::to_string(filled));
      if (filled == batches) return false;
      in_slot[slot] = filled++;
      return true;
    };
    job.work = [this](size_t slot) {
      calls.push_back("work " + std::to_string(in_slot[slot]));
      if (in_slot[slot] == failing_work) throw std::runtime_error("failed");
    };
    job.finish = [this](size_t slot) {
      calls.push_back("finish " + std::to_string(in_slot[slot]));
    };
    return job;
  }

  std::vector<size_t> in_slot;
  size_t batches;
  size_t filled = 0;
  std::optional<size_t> failing_work;
  std::vector<std::string> calls;
};

// Workers that work on a piece only when it is awaited, on the caller's thread, so that the
// order of the calls is the policy's alone.
class LazyWorkers : public Workers {
 public:
  LazyWorkers(std::function<void(size_t)> work, std::vector<std::string>* calls)
      : work_(std::move(work)), calls_(calls) {}
  void Hand(size_t n) override { calls_->push_back("hand " + std::to_string(n)); }
  void Await(size_t n) override { work_(n); }

 private:
  std::function<void(size_t)> work_;
  std::vector<std::string>* calls_;
};

// The fake, with LazyWorkers, counting what it is asked for.
class LazySystem : public testing::FakeSystem {
 public:
  explicit LazySystem(std::vector<std::string>* calls) : calls_(calls) {}
  std::unique_ptr<Workers> StartWorkers(size_t pieces, std::function<void(size_t)> work) override {
    asked.push_back(pieces);
    return std::make_unique<LazyWorkers>(std::move(work), calls_);
  }
  std::vector<size_t> asked;

 private:
  std::vector<std::string>* calls_;
};

using Calls = std::vector<std::string>;

TEST(InOrderTest, SlotsFillAheadOfTheOldestBatchWhichIsFinishedFirst) {
  Recorder recorder(3, 5);
  LazySystem system(&recorder.calls);
  system.RunInOrder(recorder.Job());
  EXPECT_EQ(system.asked, std::vector<size_t>{3});
  EXPECT_EQ(recorder.calls,
            (Calls{"fill 0",   "hand 0",   "fill 1", "hand 1", "fill 2",   "hand 2", "work 0",
                   "finish 0", "fill 3",   "hand 0", "work 1", "finish 1", "fill 4", "hand 1",
                   "work 2",   "finish 2", "fill 5", "work 3", "finish 3", "work 4", "finish 4"}));
}

// A failing work is thrown at its batch's turn: the batches before it are finished and the
// next ones filled meanwhile, and nothing more after it.
TEST(InOrderTest, AFailedWorkSurfacesInBatchOrder) {
  Recorder recorder(3, 5);
  recorder.failing_work = 1;
  LazySystem system(&recorder.calls);
  EXPECT_THROW(system.RunInOrder(recorder.Job()), std::runtime_error);
  EXPECT_EQ(recorder.calls, (Calls{"fill 0", "hand 0", "fill 1", "hand 1", "fill 2", "hand 2",
                                   "work 0", "finish 0", "fill 3", "hand 0", "work 1"}));
}

TEST(InOrderTest, WithoutWorkersOrWithOneSlotEachBatchIsDoneBeforeTheNext) {
  const Calls one_by_one{"fill 0", "work 0", "finish 0", "fill 1", "work 1", "finish 1", "fill 2"};
  {
    SCOPED_TRACE("a System without threads");
    Recorder recorder(4, 2);
    testing::FakeSystem system;
    system.RunInOrder(recorder.Job());
    EXPECT_EQ(recorder.calls, one_by_one);
  }
  {
    SCOPED_TRACE("one slot: no workers asked for");
    Recorder recorder(1, 2);
    LazySystem system(&recorder.calls);
    system.RunInOrder(recorder.Job());
    EXPECT_EQ(recorder.calls, one_by_one);
    EXPECT_TRUE(system.asked.empty());
  }
  {
    SCOPED_TRACE("no workers given");
    Recorder recorder(4, 2);
    RunInOrderWith(recorder.Job(), nullptr);
    EXPECT_EQ(recorder.calls, one_by_one);
  }
}

}  // namespace
}  // namespace tarnova
