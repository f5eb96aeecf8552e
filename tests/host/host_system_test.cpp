/*
 * Checks the order in which a sync's two results are stored: the device file is committed before
 * the collection is replaced or rewritten. HostSystem wraps a fake file system and calls a commit
 * function when the collection is about to change; the fixture's function records what the
 * collection held at that moment. Two switches make that function fail or let another program
 * write in between. The tests then compare the collection, the leftover temporary files and what
 * the host reports about the device.
 */
#include "host/host_system.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/replace_whole.h"
#include "support/fake_system.h"

namespace tarnova {
namespace {

using testing::CaughtError;
using ::testing::ElementsAre;
using testing::FakeSystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr char kFolder[] = "/data";
constexpr char kCollection[] = "/data/TarnovaMain.cdb";
constexpr char kOld[] = "old collection";
constexpr char kNew[] = "new collection";

// What the device's commit saw of the collection, and how it was told the collection changes.
struct Commit {
  Change change;
  // A copy taken during the commit; finding the old content here proves that the commit came
  // first.
  std::optional<std::string> collection;
};

class HostSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    files_.SetPathSeparator('/');
    files_.AddFolder(kFolder);
    files_.AddFile(kCollection, kOld);
  }

  HostSystem& Host() {
    if (!host_) {
      // Runs inside the host's write to the collection. The call is recorded before any throw, so
      // a failed commit is counted too, and the switches are read at that moment, so a test may
      // set them after the host exists.
      host_.emplace(&files_, kCollection, [this](Change change) {
        commits_.push_back({change, files_.FileContent(kCollection)});
        if (commit_failure_) throw Error(kDiskFull, *commit_failure_);
        if (other_program_writes_) files_.AddFile(kCollection, "another program's collection");
      });
    }
    return *host_;
  }

  // The add-in's write-back: the collection as it read it, replaced by a new one.
  void Replace() {
    // The stamp ties the replacement to the content that was read. ReplaceWhole gets it so that a
    // collection written by someone else since then is refused.
    FileStamp read;
    Host().ReadWholeFile(kCollection, &read);
    ReplaceWhole(
        Host(), kCollection, [](WritableFile& file) { file.Append(kNew); }, read);
  }

  static constexpr int32_t kDiskFull = 61;
  FakeSystem files_;
  std::optional<HostSystem> host_;
  std::vector<Commit> commits_;
  std::optional<std::string> commit_failure_;
  bool other_program_writes_ = false;
};

TEST_F(HostSystemTest, TheDeviceIsCommittedOnceBeforeTheCollectionIsReplaced) {
  Replace();
  ASSERT_EQ(commits_.size(), 1u);
  EXPECT_EQ(commits_[0].change, Change::kReplaced);
  EXPECT_EQ(commits_[0].collection, kOld);
  EXPECT_EQ(files_.FileContent(kCollection), kNew);
  EXPECT_TRUE(Host().device_committed());
  EXPECT_EQ(Host().device_failure(), std::nullopt);

  // A second write-back in the run does not commit the device again.
  Replace();
  // Replace reads the collection again and so has a fresh stamp; the count stays at one because
  // the host remembers its commit.
  EXPECT_EQ(commits_.size(), 1u);
}

TEST_F(HostSystemTest, TheDeviceIsCommittedBeforeTheCollectionIsRewrittenInPlace) {
  Host().OpenForRewriting(kCollection)->Append(kNew);
  ASSERT_EQ(commits_.size(), 1u);
  EXPECT_EQ(commits_[0].change, Change::kRewrittenInPlace);
  // Opening for rewriting discards the old content, so the commit has to happen before the file is
  // opened.
  EXPECT_EQ(commits_[0].collection, kOld);
}

TEST_F(HostSystemTest, AFailedDeviceCommitLeavesTheCollectionUntouched) {
  commit_failure_ = "the disk is full";
  const std::optional<Error> error = CaughtError([this] { Replace(); });
  ASSERT_TRUE(error.has_value());
  // The number of the commit's error is kept while its text gains a prefix; device_failure() below
  // gives the text without that prefix.
  EXPECT_EQ(error->number(), kDiskFull);
  EXPECT_THAT(error->description(),
              HasSubstr("the device file could not be written first: the disk is full"));
  EXPECT_EQ(files_.FileContent(kCollection), kOld);
  EXPECT_THAT(files_.Temporaries(), IsEmpty());
  EXPECT_FALSE(Host().device_committed());
  EXPECT_EQ(Host().device_failure(), "the disk is full");
}

TEST_F(HostSystemTest, ACollectionChangedWhileTheDeviceWasCommittedIsNotReplaced) {
  other_program_writes_ = true;
  const std::optional<Error> error = CaughtError([this] { Replace(); });
  ASSERT_TRUE(error.has_value());
  // The other program writes after the stamp was taken and during the commit, so the stamp has to
  // be compared after the commit. By then the device file is already stored, which is why
  // device_committed() is true even though the replacement fails.
  EXPECT_EQ(error->number(), FileChanged(kCollection).number());
  EXPECT_EQ(files_.FileContent(kCollection), "another program's collection");
  EXPECT_THAT(files_.Temporaries(), IsEmpty());
  EXPECT_TRUE(Host().device_committed());
}

TEST_F(HostSystemTest, OtherFilesAreWrittenAndMovedWithoutTheDevice) {
  // The name begins with the collection's full path, so a match on the prefix alone would wrongly
  // commit the device.
  ReplaceWhole(Host(), "/data/TarnovaMain.cdb.bak", [](WritableFile& file) { file.Append("x"); });
  Host().OpenForRewriting("/data/log.txt")->Append("line");
  // Appending to the collection itself does not commit the device, unlike rewriting or replacing
  // it.
  Host().OpenForAppending(kCollection)->Append("");
  EXPECT_THAT(commits_, IsEmpty());
  EXPECT_FALSE(Host().device_committed());
}

TEST_F(HostSystemTest, TheCollectionWriteIsAnnouncedOnceItsTemporaryFileIsMade) {
  std::vector<std::string> announced;
  Host().BeforeCollectionWrite([&] { announced.push_back("collection"); });
  ReplaceWhole(Host(), "/data/other.cdb", [](WritableFile& file) { file.Append("x"); });
  // Replacing another file must not set off the announcement, though the callback is already
  // registered.
  EXPECT_THAT(announced, IsEmpty());
  Replace();
  EXPECT_THAT(announced, ElementsAre("collection"));
}

TEST_F(HostSystemTest, TheCollectionIsChangedOnceAnotherProgramWroteItSinceTheLoad) {
  EXPECT_FALSE(Host().CollectionChanged()) << "not read yet";
  // Read without asking for a stamp: the host must note the collection's state itself to have
  // something to compare with.
  Host().ReadWholeFile(kCollection);
  EXPECT_FALSE(Host().CollectionChanged());
  files_.AddFile(kCollection, "another program's collection");
  EXPECT_TRUE(Host().CollectionChanged());
}

}  // namespace
}  // namespace tarnova
