/*
 * Checks that a RunLock keeps two runs off the same folder, and that temporaries left beside a
 * target file are found by name and removed. Acquire takes the folders of a run and gives back a
 * lock, or a problem text and a flag that tells a folder held by another run from one that cannot
 * be opened. A lock lasts as long as its object, so the tests let go by destroying it.
 */
#include "host/run_lock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch_folder.h"

namespace tarnova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;

struct Attempt {
  std::unique_ptr<RunLock> lock;
  std::string problem;
  // Starts as true, so a false seen in a test was set by RunLock.
  bool busy = true;
};

Attempt Acquire(const std::vector<std::string>& folders, std::chrono::milliseconds wait) {
  Attempt attempt;
  attempt.lock = RunLock::Acquire(folders, wait, &attempt.problem, &attempt.busy);
  return attempt;
}

TEST(RunLockTest, ASecondRunOfTheSameFolderIsBusyUntilTheFirstLetsGo) {
  ScratchFolder dir{"run_lock_test"};
  Attempt first = Acquire({dir.path()}, 0ms);
  ASSERT_NE(first.lock, nullptr) << first.problem;
  EXPECT_FALSE(first.busy);

  // The first lock is held by this same process, so locks have to exclude each other between two
  // objects, not just between processes.
  const Attempt second = Acquire({dir.path()}, 100ms);
  EXPECT_EQ(second.lock, nullptr);
  EXPECT_TRUE(second.busy);
  EXPECT_THAT(second.problem, HasSubstr("another sync"));
  EXPECT_THAT(second.problem, HasSubstr(dir.path()));

  first.lock.reset();
  const Attempt third = Acquire({dir.path()}, 0ms);
  EXPECT_NE(third.lock, nullptr) << third.problem;
}

TEST(RunLockTest, ALockLetGoWhileTheNextRunWaitsIsTaken) {
  ScratchFolder dir{"run_lock_test"};
  Attempt first = Acquire({dir.path()}, 0ms);
  ASSERT_NE(first.lock, nullptr) << first.problem;
  std::thread release([&first] {
    std::this_thread::sleep_for(200ms);
    first.lock.reset();
  });
  // The wait is far longer than the 200 ms before the release, so a slow machine does not turn
  // this into a busy answer.
  const Attempt second = Acquire({dir.path()}, 10s);
  // The thread uses first by reference, so it has to end before first goes out of scope.
  release.join();
  EXPECT_NE(second.lock, nullptr) << second.problem;
  EXPECT_FALSE(second.busy);
}

TEST(RunLockTest, AFolderNamedTwiceOrByTwoNamesIsLockedOnce) {
  ScratchFolder dir{"run_lock_test"};
  fs::create_directory(dir / "data");
  fs::create_directory_symlink(dir / "data", dir / "link");
  // Four of the five names lead to data. If names were locked as given, the second would find the
  // folder already held and the run would turn itself away.
  const Attempt attempt =
      Acquire({dir / "data", dir.path(), dir / "data", dir / "link", dir / "data/."}, 0ms);
  ASSERT_NE(attempt.lock, nullptr) << attempt.problem;
  // Both folders are held: another run is turned away from either.
  EXPECT_TRUE(Acquire({dir / "link"}, 0ms).busy);
  EXPECT_TRUE(Acquire({dir.path()}, 0ms).busy);
}

TEST(RunLockTest, AFolderThatCannotBeOpenedIsAProblemNotABusyLock) {
  ScratchFolder dir{"run_lock_test"};
  std::ofstream(dir / "file") << "x";
  for (const std::string& folder : {dir / "missing", dir / "file"}) {
    const Attempt attempt = Acquire({dir.path(), folder}, 0ms);
    EXPECT_EQ(attempt.lock, nullptr) << folder;
    EXPECT_FALSE(attempt.busy) << folder;
    EXPECT_THAT(attempt.problem, HasSubstr(folder + ": cannot be opened")) << folder;
    // The folders locked before it are let go again.
    EXPECT_NE(Acquire({dir.path()}, 0ms).lock, nullptr) << folder;
  }
}

TEST(RunLockTest, OnlyTheTargetsOwnPlainTemporariesAreRemoved) {
  ScratchFolder dir{"run_lock_test"};
  const std::vector<std::string> stale = {
      "device.ipd.tarnova-0123456789abcdef.tmp",
      "device.ipd.20260101-120000.bak.tarnova-0123456789abcdef.tmp",
  };
  const std::vector<std::string> kept = {
      "device.ipd",
      "device.ipd.20260101-120000.bak",
      "device.ipd.tmp",                            // no marker
      "device.ipd.tarnova-0123456789abcdef",       // no suffix
      "device.ipdx.tarnova-0123456789abcdef.tmp",  // another file's
      "other.ipd.tarnova-0123456789abcdef.tmp",    // another file's
  };
  for (const auto& name : stale) std::ofstream(dir / name) << "x";
  for (const auto& name : kept) std::ofstream(dir / name) << "x";
  // A folder of a temporary's name is not ours to remove.
  fs::create_directory(dir / "device.ipd.tarnova-folder.tmp");

  // Marker and suffix must both follow the target's name, though a backup's time stamp may stand
  // between. The folder matches by name but is neither removed nor counted, which leaves 2.
  EXPECT_EQ(RemoveStaleTemporaries(dir / "device.ipd"), static_cast<int>(stale.size()));

  // The whole remaining content is compared, so a file removed by mistake shows as well as one
  // left behind. The order of a directory listing is unspecified.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    left.push_back(entry.path().filename().string());
  }
  std::vector<std::string> expected = kept;
  expected.push_back("device.ipd.tarnova-folder.tmp");
  EXPECT_THAT(left, UnorderedElementsAreArray(expected));
}

TEST(RunLockTest, ATargetInAMissingFolderRemovesNothing) {
  ScratchFolder dir{"run_lock_test"};
  EXPECT_EQ(RemoveStaleTemporaries(dir / "missing/device.ipd"), 0);
}

}  // namespace
}  // namespace tarnova
