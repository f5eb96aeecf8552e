/*
 * Puts a DryRunSystem in front of a fake file system and checks what gets through. Reads and
 * stamps must come from the files beneath, while changes must leave them as they were. What is
 * written to the log's path is instead gathered in memory, where log() returns it.
 */
#include "host/dry_run_system.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/fake_system.h"

namespace tarnova {
namespace {

using ::testing::ElementsAre;
using testing::FakeSystem;

constexpr char kLog[] = "/data/sync.log";
constexpr char kCollection[] = "/data/TarnovaMain.cdb";

class DryRunSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    files_.SetPathSeparator('/');
    files_.AddFolder("/data");
    files_.AddFile(kCollection, "collection");
    files_.AddFile(kLog, "an earlier run's log\n");
  }

  FakeSystem files_;
  // Declared after files_, whose address it takes. It is built before SetUp adds the folder and
  // files, so it sees them by asking files_ later.
  DryRunSystem dry_{&files_, kLog};
};

TEST_F(DryRunSystemTest, NoChangeReachesTheFiles) {
  const struct {
    const char* name;
    // Takes the System interface, so each change goes through the same calls that real code would
    // make.
    std::function<void(System&)> change;
  } kCases[] = {
      {"a folder made", [](System& s) { s.MakeFolder("/data/new"); }},
      {"the collection rewritten", [](System& s) { s.OpenForRewriting(kCollection)->Append("x"); }},
      {"the collection added to", [](System& s) { s.OpenForAppending(kCollection)->Append("x"); }},
      {"the collection overwritten",
       [](System& s) { s.OpenForOverwriting(kCollection, 1)->Append("x"); }},
      {"a file created", [](System& s) { s.CreateExclusive("/data/new.tmp")->Append("x"); }},
      {"a file moved", [](System& s) { s.MoveIntoPlace(kCollection, "/data/moved.cdb"); }},
      {"a file removed", [](System& s) { s.RemoveFile(kCollection); }},
      {"the log written", [](System& s) { s.OpenForRewriting(kLog)->Append("x"); }},
  };
  // The cases share one fixture without a reset, so a change that slipped through would also fail
  // the cases after it.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    c.change(dry_);
    // The exact list catches a file added, moved or removed; the contents are compared separately
    // to catch a write in place.
    EXPECT_THAT(files_.Files(), ElementsAre(kCollection, kLog));
    EXPECT_EQ(files_.FileContent(kCollection), "collection");
    EXPECT_EQ(files_.FileContent(kLog), "an earlier run's log\n");
    EXPECT_FALSE(files_.FolderExists("/data/new"));
  }
}

TEST_F(DryRunSystemTest, ReadsAndChecksGoToTheRealFiles) {
  EXPECT_EQ(dry_.ReadWholeFile(kCollection), "collection");
  EXPECT_EQ(dry_.StampOf(kCollection), files_.StampOf(kCollection));
}

TEST_F(DryRunSystemTest, TheLogsLinesAreKeptInMemory) {
  // Empty although the file on disk holds an earlier run's log: the log in memory does not start
  // from that text.
  EXPECT_EQ(dry_.log(), "");
  dry_.OpenForAppending(kLog)->Append("one\n");
  // Each writer is a temporary that is gone at the end of its statement, so the text must outlive
  // it and a second opening must continue it.
  dry_.OpenForAppending(kLog)->Append("two\n");
  EXPECT_EQ(dry_.log(), "one\ntwo\n");
  // Rewritten, the log starts again; another file's lines are not the log's.
  dry_.OpenForRewriting(kLog)->Append("three\n");
  dry_.OpenForAppending(kCollection)->Append("elsewhere\n");
  EXPECT_EQ(dry_.log(), "three\n");
}

}  // namespace
}  // namespace tarnova
