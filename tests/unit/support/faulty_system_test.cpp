// The fault wrapper the fault scenarios stand on: it fails or crashes exactly the calls it is
// told to, and passes every other call through unchanged.
#include "support/faulty_system.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/error.h"
#include "support/fake_system.h"

namespace tarnova::testing {
namespace {

constexpr const char* kFolder = "C:\\Data";

TEST(FaultySystemTest, FailNextSkipsAndMatchesThePath) {
  FakeSystem files;
  files.AddFolder(kFolder);
  FaultySystem system(&files);
  system.FailNext(FileOp::kAppend, kDiskFull, 1, "b.txt");
  auto a = system.OpenForRewriting("C:\\Data\\a.txt");
  auto b = system.OpenForRewriting("C:\\Data\\b.txt");
  a->Append("1");
  b->Append("1");
  a->Append("2");
  EXPECT_EQ(ErrorNumberOf([&] { b->Append("2"); }), kDiskFull);
  b->Append("3");
  EXPECT_EQ(files.FileContent("C:\\Data\\a.txt"), "12");
  EXPECT_EQ(files.FileContent("C:\\Data\\b.txt"), "13");
}

// A fault wrapper that dropped a call would quietly turn off what the call serves (the size
// check of a file read again, the changed-file check).
TEST(FaultySystemTest, AFileReadThroughItAnswersAsTheFileItWraps) {
  FakeSystem files;
  files.AddFolder(kFolder);
  files.AddFile("C:\\Data\\a.txt", "abcdef");
  FaultySystem system(&files);
  const std::unique_ptr<SequentialFile> direct = files.OpenForReading("C:\\Data\\a.txt");
  const std::unique_ptr<SequentialFile> wrapped = system.OpenForReading("C:\\Data\\a.txt");
  EXPECT_EQ(wrapped->SizeHint(), direct->SizeHint());
  EXPECT_EQ(wrapped->SizeHint(), std::optional<uint64_t>(6));
  EXPECT_EQ(wrapped->Stamp(), direct->Stamp());
  ASSERT_TRUE(wrapped->Stamp().has_value());
  char buffer[3] = {};
  ASSERT_EQ(wrapped->ReadAt(2, buffer, sizeof buffer), 3u);
  EXPECT_EQ(std::string(buffer, 3), "cde");
  ASSERT_EQ(wrapped->Read(buffer, 2), 2u);
  EXPECT_EQ(std::string(buffer, 2), "ab");
}

TEST(FaultySystemTest, FailAlwaysFailsEachTime) {
  FakeSystem files;
  files.AddFolder(kFolder);
  FaultySystem system(&files);
  system.FailAlways(FileOp::kReplace, kPermissionDenied, "main");
  files.AddFile("C:\\Data\\new", "new");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(ErrorNumberOf([&] { system.MoveIntoPlace("C:\\Data\\new", "C:\\Data\\main"); }),
              kPermissionDenied);
  }
  EXPECT_TRUE(files.FileExists("C:\\Data\\new"));
}

TEST(FaultySystemTest, CrashStopsEveryFileOperationAndKeepsWhatWasWritten) {
  FakeSystem files;
  files.AddFolder(kFolder);
  FaultySystem system(&files);
  system.CrashAfterAppends(2);
  auto file = system.OpenForRewriting("C:\\Data\\a.txt");
  file->Append("1");
  file->Append("2");
  EXPECT_TRUE(system.crashed());
  EXPECT_THROW(file->Append("3"), SimulatedCrash);
  EXPECT_THROW(file->Close(), SimulatedCrash);
  EXPECT_THROW(system.OpenForReading("C:\\Data\\a.txt"), SimulatedCrash);
  EXPECT_EQ(files.FileContent("C:\\Data\\a.txt"), "12");
}

}  // namespace
}  // namespace tarnova::testing
