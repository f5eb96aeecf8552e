/*
 * Checks the synchronization log and the date format used with it. A log is opened on a system and
 * a path, written line by line and closed; writing or closing outside that span raises a bad file
 * error. Further tests make the file operations fail underneath and check both the error that
 * reaches the caller and the state the log is left in.
 */
#include "common/sync_log.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/error.h"
#include "support/fake_system.h"

namespace tarnova {
namespace {

using testing::FakeSystem;
using testing::FaultySystem;
using testing::FileOp;

constexpr const char* kLogPath = "C:\\Users\\Ann\\Documents\\synclog.txt";

TEST(SyncLogTest, LinesEndWithCrLfAndEachOpenStartsAfresh) {
  FakeSystem system;
  SyncLog log;
  EXPECT_EQ(log.Open(system, kLogPath), 1);
  log.WriteLine("first run");
  // WriteLine adds a line break at the end only, so a leading "\r\n" in the text produces a blank
  // line in the file.
  log.WriteLine("\r\nStarting data transfer...");
  log.Close();
  EXPECT_EQ(system.FileContent(kLogPath), "first run\r\n\r\nStarting data transfer...\r\n");

  // Opening without the append flag empties the existing file, so nothing of the first run is
  // left.
  EXPECT_EQ(log.Open(system, kLogPath), 1);
  log.WriteLine("second run");
  log.Close();
  EXPECT_EQ(system.FileContent(kLogPath), "second run\r\n");

  log.Open(system, kLogPath, /*append=*/true);
  log.WriteLine("added");
  log.Close();
  EXPECT_EQ(system.FileContent(kLogPath), "second run\r\nadded\r\n");
  EXPECT_FALSE(log.is_open());
}

TEST(SyncLogTest, WriteAndCloseNeedAnOpenLog) {
  FakeSystem system;
  SyncLog never_opened;
  SyncLog closed;
  closed.Open(system, kLogPath);
  closed.Close();
  // A log that was closed must behave just like one that was never opened; a second Close is an
  // error, not a no-op.
  for (SyncLog* log : {&never_opened, &closed}) {
    const std::optional<Error> write = testing::CaughtError([&] { log->WriteLine("text"); });
    ASSERT_TRUE(write);
    EXPECT_EQ(write->number(), kBadFileNameOrNumber);
    EXPECT_EQ(write->description(), "Bad file name or number");
    EXPECT_EQ(testing::ErrorNumberOf([&] { log->Close(); }), kBadFileNameOrNumber);
  }
  // Opening created the file, and the rejected writes added nothing to it.
  EXPECT_EQ(system.FileContent(kLogPath), "");
}

TEST(SyncLogTest, OpenInAMissingFolderFails) {
  FakeSystem system;
  SyncLog log;
  EXPECT_EQ(testing::ErrorNumberOf([&] { log.Open(system, "C:\\Missing\\synclog.txt"); }),
            kPathNotFound);
  EXPECT_FALSE(log.is_open());
}

TEST(SyncLogTest, FailedWriteAndCloseReachTheCaller) {
  FakeSystem files;
  // The faulty system sits in front of the fake one and fails the next operation of the named
  // kind; file contents are then checked on the fake behind it.
  FaultySystem system(&files);
  SyncLog log;
  log.Open(system, kLogPath);
  log.WriteLine("kept");
  system.FailNext(FileOp::kAppend, kDiskFull);
  EXPECT_EQ(testing::ErrorNumberOf([&] { log.WriteLine("lost"); }), kDiskFull);
  EXPECT_EQ(files.FileContent(kLogPath), "kept\r\n");

  system.FailNext(FileOp::kClose, kPathFileAccessError);
  EXPECT_THROW(log.Close(), Error);
  // Although Close throws, the log counts as closed and the file handle is released, so the caller
  // must not close it again.
  EXPECT_FALSE(log.is_open());
  EXPECT_EQ(files.open_files(), 0);
}

// A system whose language names March differently.
class GermanSystem : public SystemWrapper {
 public:
  using SystemWrapper::SystemWrapper;
  std::string AbbreviatedMonthName(int month) override {
    return month == 3 ? "Mrz" : SystemWrapper::AbbreviatedMonthName(month);
  }
};

// Day, hour, minute and second are padded to two digits, so 14:07:09 keeps its zeros. The month
// name is asked of the system on each call, which is why the same time reads "Mar" or "Mrz"
// depending on the system passed in.
TEST(FormatLogDateTest, TwoDigitsAlwaysAndTheSystemsMonthName) {
  const struct {
    LocalTime time;
    const char* english;
  } cases[] = {
      {{2009, 3, 5, 14, 7, 9}, "Mar 05, 2009 - 14:07:09"},
      {{2010, 12, 31, 9, 5, 3}, "Dec 31, 2010 - 09:05:03"},
      {{2011, 1, 1, 0, 0, 0}, "Jan 01, 2011 - 00:00:00"},
      {{2009, 10, 10, 23, 59, 59}, "Oct 10, 2009 - 23:59:59"},
  };
  FakeSystem system;
  for (const auto& c : cases) {
    system.SetLocalTime(c.time);
    EXPECT_EQ(FormatLogDate(system), c.english);
  }
  GermanSystem german(&system);
  system.SetLocalTime({2009, 3, 5, 14, 7, 9});
  EXPECT_EQ(FormatLogDate(german), "Mrz 05, 2009 - 14:07:09");
}

}  // namespace
}  // namespace tarnova
