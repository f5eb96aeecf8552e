#include "host/backups.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "posix/posix_system.h"
#include "support/scratch_folder.h"

namespace tarnova {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

class BackupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.emplace("tarnova_backups_test");
    dir_ = scratch_->path();
    file_ = dir_ + "/device.ipd";
  }
  void TearDown() override { scratch_.reset(); }
  void StartAfresh() {
    TearDown();
    SetUp();
  }

  void Write(const std::string& content) { WriteAt(file_, content); }
  void WriteAt(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The names of the folder's files but the file itself.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      if (entry.path() != file_) names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // The file's backups by name alone, oldest first.
  std::vector<std::string> Listed() const {
    std::vector<std::string> names;
    for (const std::string& path : ListBackups(file_)) {
      names.push_back(fs::path(path).filename().string());
    }
    return names;
  }
  // A run that replaces the file with `content` by moving a new file onto it, as
  // ReplaceWhole does, after taking its backup; returns the backups it kept.
  std::vector<std::string> ReplacingRun(const std::string& stamp, int keep,
                                        const std::string& content) {
    RunBackups backups(system_, stamp, keep);
    backups.Take(file_, Change::kReplaced);
    WriteAt(dir_ + "/new", content);
    fs::rename(dir_ + "/new", file_);
    backups.Replaced(file_);
    return backups.Settle();
  }

  const std::unique_ptr<System> system_owner_ = NewPosixSystem(PosixSystemOptions{});
  System& system_ = *system_owner_;
  std::optional<ScratchFolder> scratch_;
  std::string dir_, file_;
};

ino_t Inode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

TEST_F(BackupsTest, StampIsDateAndTimeWithTwoDigitsEach) {
  EXPECT_EQ(BackupStamp({2026, 3, 5, 9, 7, 1}), "20260305-090701");
}

TEST_F(BackupsTest, BackupsAreInTheOrderOfTheirNumbersAfterThoseOfTheEarlierForm) {
  struct Case {
    std::vector<std::string> names;   // in the folder
    std::vector<std::string> listed;  // the backups, oldest first
  };
  const Case cases[] = {
      // Numbers order whatever the stamps say, and as numbers, not as text.
      {{"device.ipd.20260101-120000.2.bak", "device.ipd.20250101-000000.10.bak",
        "device.ipd.20270101-000000.1.bak"},
       {"device.ipd.20270101-000000.1.bak", "device.ipd.20260101-120000.2.bak",
        "device.ipd.20250101-000000.10.bak"}},
      // The earlier form comes first, by stamp and then its number within the second.
      {{"device.ipd.20240101-000000.1.bak", "device.ipd.20260101-120000-2.bak",
        "device.ipd.20260101-120000.bak", "device.ipd.20250101-000000.bak"},
       {"device.ipd.20250101-000000.bak", "device.ipd.20260101-120000.bak",
        "device.ipd.20260101-120000-2.bak", "device.ipd.20240101-000000.1.bak"}},
      // Names of other forms, and of other files, are no backups of the file.
      {{"device.ipd.notes.bak", "device.ipd.20250101-000000.txt", "device.ipd.20250101-00000.bak",
        "device.ipd.20250101-000000.x.bak", "device.ipd.20250101-000000..bak",
        "device.ipd.20250101-000000-.bak", "other.ipd.20250101-000000.1.bak",
        "device.ipd.20250101-000000.1.bak.tarnova-0011223344556677.tmp",
        "device.ipd.20250101-000000.3.bak"},
       {"device.ipd.20250101-000000.3.bak"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.front());
    StartAfresh();
    for (const std::string& name : c.names) WriteAt(dir_ + "/" + name, name);
    EXPECT_THAT(Listed(), ElementsAreArray(c.listed));
  }
}

TEST_F(BackupsTest, EachRunKeepsTheNewestWhateverTheClockSaysAndNeverPrunesItsOwn) {
  // Backups of the earlier form, then runs whose clock goes back and forth across them.
  WriteAt(file_ + ".20260101-120000.bak", "older");
  WriteAt(file_ + ".20260101-120000-2.bak", "old");
  const struct {
    const char* stamp;
    const char* name;
  } runs[] = {{"20260101-130000", "device.ipd.20260101-130000.1.bak"},
              {"20250601-000000", "device.ipd.20250601-000000.2.bak"},
              {"20260101-130000", "device.ipd.20260101-130000.3.bak"},
              {"19700101-000000", "device.ipd.19700101-000000.4.bak"}};
  std::string before = "first";
  Write(before);
  std::vector<std::string> made;
  for (const auto& run : runs) {
    SCOPED_TRACE(run.stamp);
    const std::string next = std::string("after ") + run.stamp + std::to_string(made.size());
    const std::vector<std::string> kept = ReplacingRun(run.stamp, 3, next);
    ASSERT_THAT(kept, ElementsAre(dir_ + "/" + run.name));
    EXPECT_EQ(Read(kept[0]), before);
    made.push_back(run.name);
    before = next;
  }
  // The three made last, in the order they were made; the earlier form went first.
  EXPECT_THAT(Listed(), ElementsAre(made[1], made[2], made[3]));
  EXPECT_THAT(ReplacingRun("20260101-130000", 1, "last"),
              ElementsAre(file_ + ".20260101-130000.5.bak"));
  EXPECT_THAT(Names(), ElementsAre("device.ipd.20260101-130000.5.bak"));
}

TEST_F(BackupsTest, AFileToBeReplacedIsKeptAsALinkAndOneToBeRewrittenAsACopy) {
  Write("old");
  {
    RunBackups backups(system_, "20260101-120000", 5);
    backups.Take(file_, Change::kReplaced);
    const std::string linked = ListBackups(file_).at(0);
    EXPECT_EQ(Inode(linked), Inode(file_));
    // The replace: a new file moved onto the name leaves the old one to the backup.
    WriteAt(dir_ + "/new", "new");
    fs::rename(dir_ + "/new", file_);
    backups.Replaced(file_);
    EXPECT_THAT(backups.Settle(), ElementsAre(linked));
    EXPECT_EQ(Read(linked), "old");
  }
  fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write);
  RunBackups backups(system_, "20260101-120001", 5);
  backups.Take(file_, Change::kRewrittenInPlace);
  const std::string copied = ListBackups(file_).at(1);
  EXPECT_NE(Inode(copied), Inode(file_));
  // A private file's copy is as private as the file.
  EXPECT_EQ(fs::status(copied).permissions(), fs::status(file_).permissions());
  Write("newer");  // rewritten in place
  backups.Replaced(file_);
  EXPECT_THAT(backups.Settle(), ElementsAre(copied));
  EXPECT_EQ(Read(copied), "new");
  EXPECT_EQ(Read(ListBackups(file_).at(0)), "old");
}

TEST_F(BackupsTest, ARunThatLeavesTheFileAsItWasKeepsNoBackupOfItAndPrunesNone) {
  struct Case {
    const char* what;
    Change change;
    const char* after;  // the file's content when the run ends
    bool kept;
  };
  const Case cases[] = {
      {"not replaced, a link", Change::kReplaced, "old", false},
      {"not rewritten, a copy", Change::kRewrittenInPlace, "old", false},
      {"rewritten and put back", Change::kRewrittenInPlace, "old", false},
      // A rewrite that failed and could not be undone: the copy is the way back.
      {"rewritten, not put back", Change::kRewrittenInPlace, "ol", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartAfresh();
    const std::vector<std::string> real = {file_ + ".20260101-120000.1.bak",
                                           file_ + ".20260101-120001.2.bak"};
    for (const std::string& path : real) WriteAt(path, path);
    Write("old");
    RunBackups backups(system_, "20260101-120002", 2);
    backups.Take(file_, c.change);
    if (std::string(c.what) != "not rewritten, a copy") Write(c.after);
    const std::vector<std::string> kept = backups.Settle();
    std::vector<std::string> left = real;
    if (c.kept) {
      EXPECT_THAT(kept, ElementsAre(file_ + ".20260101-120002.3.bak"));
      EXPECT_EQ(Read(kept[0]), "old");
      left.push_back(kept[0]);
    } else {
      EXPECT_THAT(kept, IsEmpty());
    }
    EXPECT_THAT(ListBackups(file_), ElementsAreArray(left));
    for (const std::string& path : real) EXPECT_EQ(Read(path), path);
  }
}

TEST_F(BackupsTest, ARunsBackupsShareOneNumberAboveThoseOfAllItsFiles) {
  const std::string other = dir_ + "/TarnovaMain.cdb";
  Write("device");
  WriteAt(other, "collection");
  WriteAt(file_ + ".20260101-120000.2.bak", "older device");
  WriteAt(other + ".20260101-120000.7.bak", "older collection");
  RunBackups backups(system_, "20260101-120001", 5, {file_, other});
  backups.Take(other, Change::kRewrittenInPlace);
  backups.Take(file_, Change::kRewrittenInPlace);
  EXPECT_EQ(
      BackupNumber(fs::path(ListBackups(other).back()).filename().string(), "TarnovaMain.cdb"), 8u);
  EXPECT_EQ(BackupNumber(fs::path(ListBackups(file_).back()).filename().string(), "device.ipd"),
            8u);
  EXPECT_EQ(BackupNumber("device.ipd.20260101-120000.bak", "device.ipd"), std::nullopt);
  EXPECT_EQ(BackupNumber("other.ipd.20260101-120000.3.bak", "device.ipd"), std::nullopt);
}

TEST_F(BackupsTest, ARunLeftByAnExceptionSettlesItsBackups) {
  Write("old");
  try {
    RunBackups backups(system_, "20260101-120000", 5);
    backups.Take(file_, Change::kReplaced);
    ASSERT_EQ(ListBackups(file_).size(), 1u);
    throw std::runtime_error("the run failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_THAT(Names(), IsEmpty());
}

TEST_F(BackupsTest, OnlyBackupsThatAreTheLiveFileAreRemovedAsLinks) {
  Write("live");
  const std::string linked = file_ + ".20260101-120000.1.bak";
  const std::string copy = file_ + ".20260101-120001.2.bak";
  const std::string other = file_ + ".20260101-120002.3.bak";
  ASSERT_EQ(link(file_.c_str(), linked.c_str()), 0);
  WriteAt(copy, "live");
  WriteAt(dir_ + "/elsewhere", "another file");
  ASSERT_EQ(link((dir_ + "/elsewhere").c_str(), other.c_str()), 0);
  // A symbolic link named as a backup is not one of the file's second names.
  fs::create_symlink(file_, file_ + ".20260101-120003.4.bak");
  EXPECT_EQ(RemoveLinkedBackups(file_), 1);
  EXPECT_THAT(Names(),
              ElementsAre("device.ipd.20260101-120001.2.bak", "device.ipd.20260101-120002.3.bak",
                          "device.ipd.20260101-120003.4.bak", "elsewhere"));
  EXPECT_EQ(Read(file_), "live");
}

TEST_F(BackupsTest, NothingToKeep) {
  for (const int keep : {5, 0}) {
    SCOPED_TRACE(keep);
    RunBackups backups(system_, "20260101-120000", keep);
    backups.Take(file_, Change::kReplaced);  // no file when keep is 5
    Write("old");
    backups.Take(dir_ + "/missing", Change::kReplaced);
    if (keep == 0) backups.Take(file_, Change::kReplaced);
    backups.Replaced(file_);
    EXPECT_THAT(backups.Settle(), IsEmpty());
    EXPECT_THAT(Names(), IsEmpty());
  }
}

}  // namespace
}  // namespace tarnova
