#include "posix/sync_behind.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

namespace tarnova {
namespace {

constexpr uint64_t kStep = SyncBehind::kStep;

// A sync that counts its calls, can be held up until released, and fails as call `failing`.
struct Syncs {
  std::atomic<int> calls{0};
  int failing = 0;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  bool held = false;

  SyncBehind::Sync Sync() {
    return [this] {
      const int call = ++calls;
      if (held) released.wait();
      return call == failing ? EIO : 0;
    };
  }
};

// Waits, boundedly, for `calls` to reach `n`.
bool Reaches(const std::atomic<int>& calls, int n) {
  for (int i = 0; i < 2000 && calls.load() < n; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return calls.load() >= n;
}

TEST(SyncBehindTest, ASyncRunsEveryStepWhileTheWritingGoesOn) {
  Syncs syncs;
  SyncBehind behind(syncs.Sync());
  behind.Written(kStep - 1);
  behind.Written(kStep - 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(syncs.calls.load(), 0) << "less than a step asks for no sync";

  behind.Written(kStep);
  ASSERT_TRUE(Reaches(syncs.calls, 1)) << "a step written asks for a sync before Finish";
  behind.Written(kStep + 100);  // less than a step past the last one asked for
  behind.Written(2 * kStep + 50);
  ASSERT_TRUE(Reaches(syncs.calls, 2));
  EXPECT_EQ(behind.Finish(), 0);
  EXPECT_EQ(syncs.calls.load(), 2);
}

// A sync under way, held up until the test releases it.
class HeldSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    syncs_.held = true;
    behind_.Written(kStep);
    ASSERT_TRUE(Reaches(syncs_.calls, 1));
  }
  // A test that stops early still lets the sync end, or the destructor would wait for ever.
  void TearDown() override { Release(); }
  void Release() {
    if (!released_) syncs_.release.set_value();
    released_ = true;
  }

  Syncs syncs_;
  SyncBehind behind_{syncs_.Sync()};
  bool released_ = false;
};

TEST_F(HeldSyncTest, StepsWrittenMeanwhileAskForOneMore) {
  // The writer is not held up, and what it writes meanwhile is covered by one more sync.
  for (uint64_t step = 2; step <= 6; ++step) behind_.Written(step * kStep);
  Release();
  ASSERT_TRUE(Reaches(syncs_.calls, 2));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(syncs_.calls.load(), 2);
  EXPECT_EQ(behind_.Finish(), 0);
}

TEST_F(HeldSyncTest, FinishWaitsForItAndStopsAskingForMore) {
  std::future<int> finished = std::async(std::launch::async, [&] { return behind_.Finish(); });
  EXPECT_EQ(finished.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
      << "the file may be closed only once the sync under way has returned";
  Release();
  EXPECT_EQ(finished.get(), 0);
  behind_.Written(10 * kStep);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(syncs_.calls.load(), 1);
}

TEST(SyncBehindTest, TheFirstFailureIsReturnedByFinishEveryTime) {
  Syncs syncs;
  syncs.failing = 1;
  SyncBehind behind(syncs.Sync());
  behind.Written(kStep);
  ASSERT_TRUE(Reaches(syncs.calls, 1));
  // A later sync that succeeds does not clear it: the kernel reports a failed writeback once.
  behind.Written(2 * kStep);
  ASSERT_TRUE(Reaches(syncs.calls, 2));
  EXPECT_EQ(behind.Finish(), EIO);
  EXPECT_EQ(behind.Finish(), EIO);
}

}  // namespace
}  // namespace tarnova
