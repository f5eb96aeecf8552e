/*
 * Runs KeepBackup on a real folder through the POSIX system and looks at the names, contents and
 * inodes it leaves. The caller passes the time stamp, so several backups within one second can be
 * produced at will. What kind of change is to follow decides how the old content is kept: as a
 * link if the file will be replaced, as a copy if it will be rewritten in place. Each test has a
 * new temporary folder holding one file, device.ipd, and its backups.
 */
#include "host/backups.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "posix/posix_system.h"

namespace tarnova {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

class BackupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in this string with the name it chose, so the string has to be
    // writable; each test gets a folder of its own.
    std::string pattern = (fs::temp_directory_path() / "tarnova_backups_test.XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    file_ = dir_ + "/device.ipd";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Empties and refills the existing file, so its inode stays the same and any hard link to it
  // sees the new content. The link and copy tests depend on that.
  void Write(const std::string& content) { std::ofstream(file_, std::ios::binary) << content; }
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

  // The owner is declared before the reference because members are initialised in that order.
  const std::unique_ptr<System> system_owner_ = NewPosixSystem(PosixSystemOptions{});
  System& system_ = *system_owner_;
  std::string dir_, file_;
};

TEST_F(BackupsTest, StampIsDateAndTimeWithTwoDigitsEach) {
  EXPECT_EQ(BackupStamp({2026, 3, 5, 9, 7, 1}), "20260305-090701");
}

TEST_F(BackupsTest, TheNewestAreKeptAndALaterOneOfTheSameSecondSortsLast) {
  std::vector<std::string> made;
  for (const char* content : {"one", "two", "three", "four"}) {
    Write(content);
    // The limit is 2, so the third and fourth calls each remove the oldest. By plain text order
    // "-2.bak" comes before ".bak", as '-' sorts before '.'; the plain name going first shows that
    // age is judged by the number.
    made.push_back(*KeepBackup(system_, file_, "20260101-120000", 2));
    EXPECT_EQ(Read(made.back()), content);
  }
  // The plain name went first; the next of that second is numbered above the rest.
  EXPECT_THAT(made,
              ElementsAre(file_ + ".20260101-120000.bak", file_ + ".20260101-120000-2.bak",
                          file_ + ".20260101-120000-3.bak", file_ + ".20260101-120000-4.bak"));
  EXPECT_THAT(Names(),
              ElementsAre("device.ipd.20260101-120000-3.bak", "device.ipd.20260101-120000-4.bak"));

  // A later second sorts after them all; names of other forms are not backups of the file.
  std::ofstream(dir_ + "/device.ipd.notes.bak") << "mine";
  std::ofstream(dir_ + "/device.ipd.20250101-000000.txt") << "mine";
  Write("five");
  // Of the two backups left, -3 makes room for the new one. The .txt file and the .bak without a
  // stamp are neither counted nor removed.
  KeepBackup(system_, file_, "20260101-120001", 2);
  EXPECT_THAT(Names(),
              ElementsAre("device.ipd.20250101-000000.txt", "device.ipd.20260101-120000-4.bak",
                          "device.ipd.20260101-120001.bak", "device.ipd.notes.bak"));
}

ino_t Inode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

TEST_F(BackupsTest, AFileToBeReplacedIsKeptAsALinkAndOneToBeRewrittenAsACopy) {
  Write("old");
  const std::string linked = *KeepBackup(system_, file_, "20260101-120000", 5, Change::kReplaced);
  EXPECT_EQ(Inode(linked), Inode(file_));
  // The replace: a new file moved onto the name leaves the old one to the backup.
  std::ofstream(dir_ + "/new", std::ios::binary) << "new";
  fs::rename(dir_ + "/new", file_);
  EXPECT_EQ(Read(linked), "old");

  const std::string copied =
      *KeepBackup(system_, file_, "20260101-120001", 5, Change::kRewrittenInPlace);
  // Here a link would be useless, because the rewrite that follows would change the backup along
  // with the file.
  EXPECT_NE(Inode(copied), Inode(file_));
  Write("newer");  // rewritten in place
  EXPECT_EQ(Read(copied), "new");
  EXPECT_EQ(Read(linked), "old");
}

TEST_F(BackupsTest, ALinkLeftByAStoppedRunBecomesACopyBeforeARewriteInPlace) {
  // With 0 no new backup is wanted, but the link from the earlier run must still be separated from
  // the file, or the rewrite would destroy what it keeps.
  for (const int keep : {5, 0}) {
    SCOPED_TRACE(keep);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    Write("old");
    // A run kept its link, then stopped before the replace.
    const std::string linked = *KeepBackup(system_, file_, "20260101-120000", 5, Change::kReplaced);
    ASSERT_EQ(Inode(linked), Inode(file_));
    const std::optional<std::string> copied =
        KeepBackup(system_, file_, "20260101-120001", keep, Change::kRewrittenInPlace);
    EXPECT_NE(Inode(linked), Inode(file_));
    Write("new");
    EXPECT_EQ(Read(linked), "old");
    EXPECT_EQ(copied.has_value(), keep > 0);
    if (copied) {
      EXPECT_EQ(Read(*copied), "old");
    }
  }
}

TEST_F(BackupsTest, NothingToKeep) {
  EXPECT_EQ(KeepBackup(system_, file_, "20260101-120000", 5), std::nullopt);  // no file
  Write("old");
  EXPECT_EQ(KeepBackup(system_, file_, "20260101-120000", 0), std::nullopt);  // none wanted
  EXPECT_TRUE(Names().empty());
}

}  // namespace
}  // namespace tarnova
