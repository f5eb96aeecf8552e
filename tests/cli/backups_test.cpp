// tarnova-host's backups as the user's way back: a run that fails keeps no backup and pushes
// none out, no backup is ever the live file under a second name, and the newest are kept in
// the order they were made whatever the clock or the time zone says.
#include <sys/file.h>
#include <sys/stat.h>

#include <map>
#include <nlohmann/json.hpp>

#include "host_fixture.h"

namespace tarnova::cli {
namespace {

// The collection of the fixture with its second book's title made `title`, so that each run's
// collection differs from the others'.
std::string Collection(const std::string& title) {
  std::string cdb = ReadBytes(kFixtures + "/host/TarnovaMain.cdb");
  cdb.replace(cdb.find("\"Beta\""), 6, "\"" + title + "\"");
  return cdb;
}

struct FileState {
  std::string bytes;
  ino_t inode = 0;
  bool operator==(const FileState&) const = default;
  friend void PrintTo(const FileState& state, std::ostream* out) {
    *out << state.bytes.size() << " bytes at inode " << state.inode;
  }
};

FileState StateOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return {ReadBytes(path), info.st_ino};
}

// Every backup beside `file`, with its bytes and its inode.
std::map<std::string, FileState> Backups(const std::string& file) {
  std::map<std::string, FileState> found;
  const std::string base = fs::path(file).filename().string() + ".";
  for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(file).parent_path())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(base) && name.ends_with(".bak")) {
      found[entry.path().string()] = StateOf(entry.path());
    }
  }
  return found;
}

// The backups a run's summary names.
std::vector<std::string> Named(const HostRun& run) {
  std::vector<std::string> named;
  const std::string said = "backup of the old file: ";
  for (const std::string& line : Lines(run.err)) {
    if (const size_t at = line.find(said); at != std::string::npos) {
      named.push_back(line.substr(at + said.size()));
    }
  }
  return named;
}

class RealBackupsTest : public CliTest {
 protected:
  // No backup of the device or of the collection is one of the live files.
  void ExpectNoBackupIsLive() {
    const ino_t live[] = {StateOf(device_).inode, StateOf(cdb_).inode};
    for (const std::string& file : {device_, cdb_}) {
      for (const auto& [path, state] : Backups(file)) {
        EXPECT_NE(state.inode, live[0]) << path;
        EXPECT_NE(state.inode, live[1]) << path;
      }
    }
  }
  // Runs that each replace both files, the k-th finding the device of k records and the
  // collection titled "Beta k"; with `hours_apart`, each in a time zone k hours ahead, so that
  // no two share a stamp.
  void SyncedRuns(int first, int last, bool hours_apart = false) {
    for (int k = first; k <= last; ++k) {
      WriteBytes(device_, DeviceWithRecords(static_cast<size_t>(k)));
      WriteBytes(cdb_, Collection("Beta " + std::to_string(k)));
      const HostRun run = hours_apart ? Sync({}, {{"TZ", "UTC-" + std::to_string(k)}}) : Sync();
      ASSERT_EQ(run.status, 0) << run.err;
      ASSERT_EQ(Named(run).size(), 2u) << run.err;
    }
  }
};

TEST_F(RealBackupsTest, FailedRunsKeepNoBackupAndPushNoneOut) {
  SyncedRuns(1, 5);
  const std::map<std::string, FileState> device_backups = Backups(device_);
  const std::map<std::string, FileState> cdb_backups = Backups(cdb_);
  ASSERT_EQ(device_backups.size(), 5u);
  ASSERT_EQ(cdb_backups.size(), 5u);

  // A device that may not be written fails each run after the collection's backup was taken.
  WriteBytes(device_, DeviceWithRecords(6));
  WriteBytes(cdb_, Collection("Beta 6"));
  fs::permissions(device_, fs::perms::owner_read | fs::perms::group_read);
  const FileState device = StateOf(device_), cdb = StateOf(cdb_);
  for (int run = 0; run < 5; ++run) {
    SCOPED_TRACE(run);
    const HostRun failed = Sync();
    EXPECT_EQ(failed.status, 1) << failed.err;
    EXPECT_THAT(failed.err, HasSubstr("the device file could not be written"));
    EXPECT_THAT(Named(failed), IsEmpty());
    EXPECT_EQ(StateOf(device_), device);
    EXPECT_EQ(StateOf(cdb_), cdb);
    EXPECT_EQ(Backups(device_), device_backups);
    EXPECT_EQ(Backups(cdb_), cdb_backups);
    ExpectNoBackupIsLive();
  }
  // The companion's next save, in place, changes no backup.
  WriteBytes(cdb_, Collection("Beta 7"));
  EXPECT_EQ(Backups(cdb_), cdb_backups);

  // Once the device may be written, a run keeps what it replaced and pushes out the oldest.
  fs::permissions(device_, fs::perms::owner_write, fs::perm_options::add);
  const HostRun next = Sync();
  ASSERT_EQ(next.status, 0) << next.err;
  const std::vector<std::string> named = Named(next);
  ASSERT_EQ(named.size(), 2u);
  EXPECT_EQ(ReadBytes(named[0]), Collection("Beta 7"));
  EXPECT_EQ(ReadBytes(named[1]), DeviceWithRecords(6));
  for (const auto& [file, before] : {std::pair{cdb_, cdb_backups}, {device_, device_backups}}) {
    std::map<std::string, FileState> expected = before;
    // The oldest, the first made, went.
    std::erase_if(expected, [](const auto& backup) { return backup.first.ends_with(".1.bak"); });
    for (const std::string& path : named) {
      if (path.starts_with(file + ".")) expected[path] = StateOf(path);
    }
    EXPECT_EQ(Backups(file), expected);
  }
  ExpectNoBackupIsLive();
}

TEST_F(RealBackupsTest, ABackupAnInterruptedRunLeftAsTheLiveFileIsRemovedByTheNext) {
  SyncedRuns(1, 2);
  WriteBytes(cdb_, Collection("Beta 3"));
  // As a run killed between the collection's backup and its replace leaves it.
  const std::string left = cdb_ + ".20260101-120000.3.bak";
  ASSERT_EQ(link(cdb_.c_str(), left.c_str()), 0);
  const std::map<std::string, FileState> before = Backups(cdb_);
  fs::permissions(device_, fs::perms::owner_read | fs::perms::group_read);
  const HostRun failed = Sync();
  EXPECT_EQ(failed.status, 1) << failed.err;
  EXPECT_THAT(failed.err, HasSubstr("removed 1 backup(s) left by an interrupted run"));
  EXPECT_FALSE(fs::exists(left));
  std::map<std::string, FileState> expected = before;
  expected.erase(left);
  EXPECT_EQ(Backups(cdb_), expected);
  ExpectNoBackupIsLive();
}

TEST_F(RealBackupsTest, TheNewestAreKeptInTheOrderMadeWhateverTheTimeZone) {
  // A backup of the earlier form dated in the future by a clock that was wrong then: older
  // than any numbered one all the same.
  WriteBytes(device_ + ".29991231-235959.bak", "older");
  // Local time jumping back and forth by up to a day between runs.
  const char* const zones[] = {"UTC-14", "UTC+12", "UTC-1", "UTC+11", "UTC+12", "UTC-14", "UTC"};
  std::vector<std::string> made;
  for (size_t k = 0; k < std::size(zones); ++k) {
    SCOPED_TRACE(zones[k]);
    const std::string device = DeviceWithRecords(k + 1);
    WriteBytes(device_, device);
    const HostRun run = Sync({"--rebuild", "--keep-backups", "3"}, {{"TZ", zones[k]}});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> named = Named(run);
    ASSERT_EQ(named.size(), k == 0 ? 2u : 1u);  // the first run cleared the collection's marks
    made.push_back(named.back());
    // The backup just made holds the device as the run found it, and the two before it stay.
    EXPECT_EQ(ReadBytes(made.back()), device);
    std::vector<std::string> listed;
    for (const auto& [path, state] : Backups(device_)) listed.push_back(path);
    const std::vector<std::string> newest(made.end() - std::min<ptrdiff_t>(3, std::ssize(made)),
                                          made.end());
    std::vector<std::string> expected = newest;
    if (made.size() < 3) expected.push_back(device_ + ".29991231-235959.bak");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
    for (size_t i = 0; i < newest.size(); ++i) {
      EXPECT_EQ(ReadBytes(newest[i]), DeviceWithRecords(made.size() - newest.size() + i + 1));
    }
  }
}

// `backups` and `restore` on the runs' backups.
class RestoreTest : public RealBackupsTest {
 protected:
  std::vector<std::string> Files(const std::string& command,
                                 const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> args = {command,    "--registry", registry_, "--documents",
                                     documents_, "--device",   device_};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  nlohmann::json Listed() {
    const HostRun run = Host(Files("backups", {"--json"}));
    EXPECT_EQ(run.status, 0) << run.err;
    return nlohmann::json::parse(run.out);
  }
  HostRun Restore(const std::vector<std::string>& extra = {}) {
    return Host(Files("restore", extra));
  }
  // Every file of the scratch folder, with its bytes and inode.
  std::map<std::string, FileState> Everything() const {
    std::map<std::string, FileState> found;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir_)) {
      if (entry.is_regular_file()) found[entry.path().string()] = StateOf(entry.path());
    }
    return found;
  }
  // That run `run` of a listing is the k-th of SyncedRuns: it holds the files it found.
  static void ExpectRunK(const nlohmann::json& run, int k) {
    ASSERT_TRUE(run["complete"]) << run.dump();
    EXPECT_EQ(run["device"]["records"], k);
    EXPECT_EQ(run["collection"]["records"], 4);
    EXPECT_EQ(ReadBytes(run["device"]["backup"]), DeviceWithRecords(static_cast<size_t>(k)));
    EXPECT_EQ(ReadBytes(run["collection"]["backup"]), Collection("Beta " + std::to_string(k)));
  }
};

TEST_F(RestoreTest, TheListingPairsEachRunsBackupsWithTheirRecordCounts) {
  const HostRun none = Host(Files("backups"));
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_THAT(none.out, HasSubstr("There are no backups of the device file " + device_));
  EXPECT_THAT(Listed()["runs"], IsEmpty());

  SyncedRuns(1, 3, true);
  const nlohmann::json listed = Listed();
  ASSERT_EQ(listed["runs"].size(), 3u) << listed.dump();
  const HostRun text = Host(Files("backups"));
  ASSERT_EQ(text.status, 0) << text.err;
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    const nlohmann::json& run = listed["runs"][static_cast<size_t>(n - 1)];
    EXPECT_EQ(run["number"], n);
    ExpectRunK(run, 4 - n);  // newest first
    const std::string device_backup = run["device"]["backup"];
    EXPECT_THAT(device_backup, StartsWith(device_ + "." + std::string(run["stamp"]) + "."));
    EXPECT_THAT(text.out,
                HasSubstr(std::to_string(n) + "  " + std::string(run["time"]) + "\n" +
                          "   device file  " + device_backup + "  (" + std::to_string(4 - n) +
                          (n == 3 ? " record)\n" : " records)\n")));
    EXPECT_THAT(text.out, HasSubstr(std::string(run["collection"]["backup"]) + "  (4 records)"));
  }
  EXPECT_THAT(text.out, HasSubstr("'tarnova-host restore N'"));
}

TEST_F(RestoreTest, RestorePutsARunsPairBackAndKeepsTheCurrentFilesAsABackup) {
  struct Case {
    int runs;
    std::function<std::string(const nlohmann::json& listed)> when;
    int k;  // the run whose backups are put back
  };
  const auto none = [](const nlohmann::json&) { return std::string(); };
  const Case cases[] = {
      {3, none, 3},
      {3, [](const nlohmann::json&) { return std::string("2"); }, 2},
      {3, [](const nlohmann::json& listed) { return std::string(listed["runs"][2]["stamp"]); }, 1},
      {3, [](const nlohmann::json& listed) { return std::string(listed["runs"][1]["time"]); }, 2},
      // The oldest of as many as the syncs keep: a restore pushes none out.
      {5, [](const nlohmann::json&) { return std::string("5"); }, 1},
  };
  for (const Case& c : cases) {
    StartAfresh();
    SyncedRuns(1, c.runs, true);
    const nlohmann::json before = Listed();
    const std::string when = c.when(before);
    SCOPED_TRACE(when);
    const std::string device = ReadBytes(device_), cdb = ReadBytes(cdb_);
    const HostRun run = Restore(when.empty() ? std::vector<std::string>{} : std::vector{when});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadBytes(device_), DeviceWithRecords(static_cast<size_t>(c.k)));
    EXPECT_EQ(ReadBytes(cdb_), Collection("Beta " + std::to_string(c.k)));
    // The files as they were are the newest backups, and every backup there was stays.
    const nlohmann::json after = Listed();
    ASSERT_EQ(after["runs"].size(), before["runs"].size() + 1) << after.dump();
    const nlohmann::json& kept = after["runs"][0];
    ASSERT_TRUE(kept["complete"]);
    EXPECT_EQ(ReadBytes(kept["device"]["backup"]), device);
    EXPECT_EQ(ReadBytes(kept["collection"]["backup"]), cdb);
    EXPECT_THAT(run.out, HasSubstr(std::string(kept["device"]["backup"])));
    for (size_t i = 0; i < before["runs"].size(); ++i) {
      EXPECT_EQ(after["runs"][i + 1]["device"], before["runs"][i]["device"]);
      EXPECT_EQ(after["runs"][i + 1]["collection"], before["runs"][i]["collection"]);
    }
    ExpectNoBackupIsLive();
    // A sync after it finds the files it can use.
    EXPECT_EQ(Sync().status, 0);
  }
}

TEST_F(RestoreTest, ARestoreWhileASyncHoldsTheFilesChangesNothing) {
  SyncedRuns(1, 2, true);
  const std::map<std::string, FileState> before = Everything();
  const int held = open(data_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const HostRun run = Restore({"--wait", "0.2"});
  close(held);
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(run.err, HasSubstr("another sync of this collection or device is running"));
  EXPECT_EQ(Everything(), before);
}

TEST_F(RestoreTest, ADryRunSaysWhatItWouldPutBackAndWritesNothing) {
  SyncedRuns(1, 2, true);
  const nlohmann::json listed = Listed();
  const std::map<std::string, FileState> before = Everything();
  const HostRun run = Restore({"--dry-run", "2"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("Would put back backup 2"));
  EXPECT_THAT(run.out, HasSubstr("the device file " + device_ + " from " +
                                 std::string(listed["runs"][1]["device"]["backup"]) +
                                 " (1 record); the current file ("));
  EXPECT_THAT(run.out, HasSubstr("is kept as a backup first"));
  EXPECT_THAT(run.out, HasSubstr(std::string(listed["runs"][1]["collection"]["backup"])));
  EXPECT_EQ(Everything(), before);
}

TEST_F(RestoreTest, ABackupThatCannotBePutBackChangesNothing) {
  struct Case {
    const char* what;
    std::function<void(const nlohmann::json& newest)> spoil;
    std::vector<std::string> args;
    std::string said;
  };
  const Case cases[] = {
      {"the newest run's collection backup removed",
       [](const nlohmann::json& newest) {
         fs::remove(std::string(newest["collection"]["backup"]));
       },
       {},
       "holds the device file alone: that run kept no backup of the collection"},
      {"the collection alone asked of a run without one",
       [](const nlohmann::json& newest) {
         fs::remove(std::string(newest["collection"]["backup"]));
       },
       {"--only-collection"},
       "holds no backup of the collection"},
      {"a device backup that is no IPD file",
       [](const nlohmann::json& newest) {
         WriteBytes(newest["device"]["backup"], "not a handheld");
       },
       {},
       "is not a whole IPD file"},
      {"a collection backup that is no collection",
       [](const nlohmann::json& newest) { WriteBytes(newest["collection"]["backup"], "\0\0"s); },
       {},
       "nothing was changed"},
      {"a number beyond the listing", [](const nlohmann::json&) {}, {"3"}, "there is no backup 3"},
      // The device file comes first: it must not be put back alone.
      {"a read-only collection",
       [this](const nlohmann::json&) { fs::permissions(cdb_, fs::perms::owner_read); },
       {},
       "cannot be written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartAfresh();
    SyncedRuns(1, 2, true);
    c.spoil(Listed()["runs"][0]);
    const std::map<std::string, FileState> before = Everything();
    const HostRun run = Restore(c.args);
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_THAT(run.err, HasSubstr(c.said));
    EXPECT_EQ(Everything(), before);
  }
}

TEST_F(RestoreTest, AFileThatCouldNotBeWrittenIsSaidWithWhatWasPutBack) {
  SyncedRuns(1, 2, true);
  const std::string device = ReadBytes(device_), cdb = ReadBytes(cdb_);
  // Room for the device file's backup content, not for the collection's.
  file_size_limit_ = 1000;
  ASSERT_GT(Collection("Beta 2").size(), file_size_limit_);
  const HostRun run = Restore();
  file_size_limit_ = 0;
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_THAT(run.err, HasSubstr("the collection " + cdb_ + " could not be put back"));
  EXPECT_THAT(run.err, HasSubstr("put back the device file " + device_ +
                                 " all the same; 'tarnova-host restore 1 --only-device' undoes"));
  EXPECT_THAT(run.out, ::testing::Not(HasSubstr("Put back")));
  EXPECT_EQ(ReadBytes(device_), DeviceWithRecords(2));
  EXPECT_EQ(ReadBytes(cdb_), cdb);
  const nlohmann::json newest = Listed()["runs"][0];
  EXPECT_TRUE(newest["collection"].is_null());
  EXPECT_EQ(ReadBytes(newest["device"]["backup"]), device);
  for (const fs::directory_entry& entry : fs::directory_iterator(data_)) {
    EXPECT_THAT(entry.path().string(), ::testing::Not(HasSubstr(".tarnova-")));
  }
  // What it says undoes it.
  ASSERT_EQ(Restore({"1", "--only-device"}).status, 0);
  EXPECT_EQ(ReadBytes(device_), device);
}

TEST_F(RestoreTest, OneFileOfARunPutBackAlone) {
  SyncedRuns(1, 2, true);
  fs::remove(std::string(Listed()["runs"][0]["collection"]["backup"]));
  const std::string device = ReadBytes(device_), cdb = ReadBytes(cdb_);
  const HostRun run = Restore({"--only-device"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadBytes(device_), DeviceWithRecords(2));
  EXPECT_EQ(ReadBytes(cdb_), cdb);
  const nlohmann::json newest = Listed()["runs"][0];
  EXPECT_FALSE(newest["complete"]);
  EXPECT_EQ(ReadBytes(newest["device"]["backup"]), device);
}

}  // namespace
}  // namespace tarnova::cli
