// tarnova-host's care of the user's two files, the collection and the handheld's backup, when
// things go wrong: a file that cannot be written, a run that fails part way, links and
// permissions, a second run at the same time, and signals at any moment.
#include <signal.h>
#include <sys/file.h>

#include <chrono>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include "collection_generator.h"
#include "host_fixture.h"

namespace tarnova::cli {
namespace {

const std::string kSyncedCdb = kFixtures + "/host/TarnovaMain.synced.cdb";

// Names of the scratch folder's files that a write left behind as temporaries.
std::vector<std::string> Temporaries(const std::string& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".tarnova-") != std::string::npos) names.push_back(name);
  }
  return names;
}

class SafetyTest : public CliTest {
 protected:
  std::string OldCdb() const { return ReadBytes(kFixtures + "/host/TarnovaMain.cdb"); }
  size_t DeviceRecords() const {
    const std::optional<IpdFile> file = ReadIpdFile(HostFiles(), device_);
    return file ? file->databases.at(0).records.size() : 0;
  }
};

TEST_F(SafetyTest, ADeviceFileThatCannotBeWrittenLeavesTheCollectionWithItsMarks) {
  WriteBytes(device_, DeviceWithRecords(2));
  const std::string device = ReadBytes(device_);
  fs::permissions(device_, fs::perms::owner_read | fs::perms::group_read);

  const HostRun failed = Sync();
  EXPECT_EQ(failed.status, 1);
  EXPECT_THAT(failed.err, HasSubstr("the device file could not be written: Permission denied"));
  EXPECT_THAT(failed.err, HasSubstr("the collection was not rewritten and keeps its marks"));
  EXPECT_EQ(ReadBytes(device_), device);
  EXPECT_EQ(ReadBytes(cdb_), OldCdb());
  EXPECT_THAT(Log(), HasSubstr("     Could not write the PC database: the device file could not "
                               "be written first: Permission denied"));
  EXPECT_THAT(Temporaries(dir_), IsEmpty());

  // Once the file may be written, the next run sends the same changes.
  fs::permissions(device_, fs::perms::owner_write, fs::perm_options::add);
  const HostRun next = Sync();
  ASSERT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(DeviceRecords(), 3u);
  EXPECT_EQ(ReadBytes(cdb_), ReadBytes(kSyncedCdb));
}

TEST_F(SafetyTest, AFailedRunLeavesTheDeviceFileAsItWas) {
  ASSERT_EQ(Sync().status, 0);
  const std::string device = ReadBytes(device_);
  // A title longer than a device field can hold fails the transfer part way.
  std::string cdb = ReadBytes(kSyncedCdb);
  cdb += "9,0x0004,\"zz\",\"" + std::string(70000, 't') + "\"";
  for (int field = 5; field <= 30; ++field) cdb += ",\"\"";
  WriteBytes(cdb_, cdb + "\r\n");

  const HostRun run = Sync();
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("the device file was not changed"));
  EXPECT_EQ(ReadBytes(device_), device);
  EXPECT_EQ(ReadBytes(cdb_), cdb + "\r\n");
  EXPECT_THAT(LastLogLine(), StartsWith("Encountered an error during synchronization: "));
}

TEST_F(SafetyTest, ACollectionBehindALinkIsRewrittenThroughItAndKeepsItsPermissions) {
  const std::string real = dir_ + "/elsewhere/TarnovaMain.cdb";
  fs::create_directories(dir_ + "/elsewhere");
  fs::rename(cdb_, real);
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink("../../elsewhere/TarnovaMain.cdb", cdb_);

  const HostRun run = Sync();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::is_symlink(cdb_));
  EXPECT_EQ(ReadBytes(real), ReadBytes(kSyncedCdb));
  EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_THAT(Temporaries(dir_), IsEmpty());
}

TEST_F(SafetyTest, AReadOnlyCollectionIsNotRewrittenAndTheRunSaysSo) {
  fs::permissions(cdb_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const HostRun run = Sync();
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("the collection was not rewritten: Permission denied: " + cdb_ +
                                 " (read-only); it keeps its marks"));
  EXPECT_THAT(Log(), HasSubstr("     Could not write the PC database: Permission denied: " + cdb_ +
                               " (read-only)\r\n"));
  EXPECT_EQ(ReadBytes(cdb_), OldCdb());
  // The handheld has the collection; the marks kept send it again next time.
  EXPECT_EQ(DeviceRecords(), 3u);
}

TEST_F(SafetyTest, ALogThatCannotBeWrittenStopsTheRunAtItsFirstLine) {
  fs::create_symlink("/dev/full", data_ + "/synclog.txt");
  const HostRun run = Sync();
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("(61)"));
  EXPECT_FALSE(fs::exists(device_));
  EXPECT_EQ(ReadBytes(cdb_), OldCdb());
}

TEST_F(SafetyTest, ASecondRunWaitsForTheFirstAndThenGivesUp) {
  const int held = open(data_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const HostRun run = Sync({"--wait", "0.3"});
  close(held);
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(run.err, HasSubstr("another sync of this collection or device is running"));
  EXPECT_FALSE(fs::exists(data_ + "/synclog.txt"));
  EXPECT_FALSE(fs::exists(device_));
}

TEST_F(SafetyTest, TemporariesLeftByAKilledRunAreRemoved) {
  const std::string stale = cdb_ + ".tarnova-0123456789abcdef.tmp";
  const std::string stale_device = device_ + ".tarnova-fedcba9876543210.tmp";
  // A run killed while it kept a backup.
  const std::string stale_backup = cdb_ + ".20260101-120000.bak.tarnova-00112233aabbccdd.tmp";
  const std::string unrelated = data_ + "/notes.tarnova-1.tmp";
  for (const std::string& path : {stale, stale_device, stale_backup, unrelated}) {
    WriteBytes(path, "half");
  }
  const HostRun run = Sync();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("removed 3 temporary file(s) left by an interrupted run"));
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_FALSE(fs::exists(stale_device));
  EXPECT_FALSE(fs::exists(stale_backup));
  EXPECT_TRUE(fs::exists(unrelated));
}

TEST_F(SafetyTest, ACollectionTooLargeForTheHandheldIsRefusedBeforeItIsTouched) {
  // A fresh handheld, so that nothing is counted before the selection (a handheld holding
  // records has the PC records counted first, and more than 32,767 overflow there).
  const std::string cdb = bench::GenerateCollection(34000, 3);
  WriteBytes(cdb_, cdb);
  const HostRun run = Sync({"--quiet"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("The handheld database holds at most 32767 records; "));
  EXPECT_THAT(LastLogLine(), HasSubstr("were selected to be sent (Last DLL Err = "));
  EXPECT_FALSE(fs::exists(device_));
  EXPECT_EQ(ReadBytes(cdb_), cdb);
}

// A collection large enough that a run takes a while, and what an uninterrupted run makes of it.
struct LargeSync {
  std::string cdb;
  std::string synced_cdb;
  std::string synced_device;
};

class SafetyLargeTest : public SafetyTest {
 protected:
  const LargeSync& Large() {
    static const LargeSync large = [this] {
      LargeSync made;
      made.cdb = bench::GenerateCollection(3000, 7);
      WriteBytes(cdb_, made.cdb);
      const HostRun run = Sync({"--quiet"});
      EXPECT_EQ(run.status, 0) << run.err;
      made.synced_cdb = ReadBytes(cdb_);
      made.synced_device = ReadBytes(device_);
      return made;
    }();
    return large;
  }

  pid_t Start(bool ignore_hangup = false) {
    const pid_t pid = fork();
    if (pid == 0) {
      if (ignore_hangup) signal(SIGHUP, SIG_IGN);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      const std::vector<std::string> args = {TARNOVA_HOST,  "sync",     "--registry", registry_,
                                             "--documents", documents_, "--device",   device_,
                                             "--quiet",     "--wait",   "60"};
      std::vector<char*> argv;
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(TARNOVA_HOST, argv.data());
      _exit(127);
    }
    return pid;
  }

  // A run whose trace goes into a FIFO that the test reads: once the trace shows the transfer
  // under way (the collection loaded, the device read), the test stops reading, so that the run
  // waits at a trace line until `meanwhile` has done what another program does.
  HostRun SyncWhile(const std::function<void()>& meanwhile) {
    const std::string fifo = dir_ + "/trace.fifo";
    const std::string err = dir_ + "/stderr";
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(open("/dev/null", O_WRONLY), STDOUT_FILENO);
      dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
      const std::vector<std::string> args = {TARNOVA_HOST,  "sync",     "--registry", registry_,
                                             "--documents", documents_, "--device",   device_,
                                             "--trace",     fifo,       "--quiet"};
      std::vector<char*> argv;
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(TARNOVA_HOST, argv.data());
      _exit(127);
    }
    const int trace = open(fifo.c_str(), O_RDONLY);
    std::string seen;
    char buffer[4096];
    ssize_t got = 0;
    while (seen.find("ClearDataA") == std::string::npos &&
           (got = read(trace, buffer, sizeof buffer)) > 0) {
      seen.append(buffer, static_cast<size_t>(got));
    }
    EXPECT_NE(seen.find("ClearDataA"), std::string::npos) << "the run ended before its transfer";
    meanwhile();
    while (read(trace, buffer, sizeof buffer) > 0) {
    }
    close(trace);
    HostRun run{Wait(pid), "", ReadBytes(err)};
    fs::remove(fifo);
    fs::remove(err);
    return run;
  }

  static int Wait(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

// Another program writes the collection or the device file while a sync runs (appends a
// line, or saves the file anew by rename): the run replaces neither file, says that one
// changed and to sync again, and the next run syncs with what that program left.
TEST_F(SafetyLargeTest, AFileChangedByAnotherProgramDuringTheRunIsKeptAndNothingIsReplaced) {
  const LargeSync& large = Large();
  const std::string line = large.cdb.substr(large.cdb.rfind("\r\n", large.cdb.size() - 3) + 2);
  const struct {
    const char* name;
    bool collection;
    std::function<void()> change;
  } kChanges[] = {
      {"a line appended to the collection", true,
       [&] { std::ofstream(cdb_, std::ios::app | std::ios::binary) << line; }},
      {"the collection saved anew by rename", true,
       [&] {
         WriteBytes(cdb_ + ".saving", large.cdb + line);
         fs::rename(cdb_ + ".saving", cdb_);
       }},
      {"the device file saved anew by rename", false,
       [&] {
         WriteBytes(device_ + ".saving", DeviceWithRecords(5));
         fs::rename(device_ + ".saving", device_);
       }},
      {"the device file written over", false, [&] { WriteBytes(device_, DeviceWithRecords(5)); }},
  };
  for (const auto& change : kChanges) {
    SCOPED_TRACE(change.name);
    StartAfresh();
    WriteBytes(cdb_, large.cdb);
    WriteBytes(device_, DeviceWithRecords(2));
    std::string cdb_left, device_left;
    const HostRun run = SyncWhile([&] {
      change.change();
      cdb_left = ReadBytes(cdb_);
      device_left = ReadBytes(device_);
    });
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr((change.collection ? cdb_ : device_) +
                                   " changed while the sync ran (another program wrote or "
                                   "replaced it), so it was not replaced; sync again"));
    // Compared whole, not shown: both are large.
    EXPECT_TRUE(ReadBytes(cdb_) == cdb_left);
    EXPECT_TRUE(ReadBytes(device_) == device_left);
    EXPECT_THAT(Temporaries(dir_), IsEmpty());
    const HostRun next = Sync({"--quiet"});
    EXPECT_EQ(next.status, 0) << next.err;
  }
}

// Under a file-size limit (ulimit -f) smaller than the device's new content, a write past it
// fails as a write: the run ends with exit 1 and says why, both files as they were and no
// temporary file left, rather than being killed half way.
TEST_F(SafetyLargeTest, AFileSizeLimitFailsTheRunAndChangesNothing) {
  const LargeSync& large = Large();
  StartAfresh();
  WriteBytes(cdb_, large.cdb);
  const std::string device = DeviceWithRecords(2);
  WriteBytes(device_, device);
  file_size_limit_ = large.synced_device.size() / 2;
  const HostRun run = Sync({"--quiet"});
  file_size_limit_ = 0;
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_THAT(run.err, HasSubstr("File too large"));
  EXPECT_TRUE(ReadBytes(cdb_) == large.cdb);
  EXPECT_EQ(ReadBytes(device_), device);
  EXPECT_THAT(Temporaries(dir_), IsEmpty());
  const HostRun next = Sync({"--quiet"});
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_TRUE(ReadBytes(cdb_) == large.synced_cdb);
}

TEST_F(SafetyLargeTest, ASignalAtAnyMomentLeavesBothFilesOldOrBothNew) {
  const LargeSync& large = Large();
  std::mt19937 random(11);
  std::set<std::string> seen;
  for (int attempt = 0; attempt < 9; ++attempt) {
    StartAfresh();
    WriteBytes(cdb_, large.cdb);
    const int signal = std::array{SIGINT, SIGTERM, SIGHUP}[attempt % 3];
    const auto delay = std::chrono::milliseconds(random() % 400);
    SCOPED_TRACE("signal " + std::to_string(signal) + " after " + std::to_string(delay.count()) +
                 " ms");
    const pid_t pid = Start();
    std::this_thread::sleep_for(delay);
    kill(pid, signal);
    const int status = Wait(pid);

    const std::string cdb = ReadBytes(cdb_);
    const bool old_cdb = cdb == large.cdb;
    EXPECT_TRUE(old_cdb || cdb == large.synced_cdb);
    // The device goes first: a rewritten collection means a written device.
    if (fs::exists(device_)) {
      EXPECT_EQ(ReadBytes(device_), large.synced_device);
    } else {
      EXPECT_TRUE(old_cdb);
    }
    EXPECT_THAT(Temporaries(dir_), IsEmpty());
    if (status == 0) {
      seen.insert("finished");
    } else {
      EXPECT_EQ(status, 128 + signal);
      seen.insert(old_cdb ? "nothing changed" : "both written");
    }
    // Whatever the signal left, the next run finishes the sync.
    const HostRun next = Sync({"--quiet"});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(ReadBytes(cdb_), large.synced_cdb);
    EXPECT_EQ(ReadBytes(device_), large.synced_device);
  }
  // The delays reach into the run: at least one signal stopped it before it was done.
  EXPECT_TRUE(seen.count("nothing changed") != 0) << "no run was interrupted early";
}

TEST_F(SafetyLargeTest, AHangupIgnoredByWhoStartedTheRunStaysIgnored) {
  // As under nohup: the run goes on to the end.
  const LargeSync& large = Large();
  WriteBytes(cdb_, large.cdb);
  const pid_t pid = Start(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  kill(pid, SIGHUP);
  EXPECT_EQ(Wait(pid), 0);
  EXPECT_EQ(ReadBytes(cdb_), large.synced_cdb);
  EXPECT_EQ(ReadBytes(device_), large.synced_device);
}

TEST_F(SafetyLargeTest, TwoRunsAtOnceTakeTurns) {
  const LargeSync& large = Large();
  WriteBytes(cdb_, large.cdb);
  const pid_t first = Start();
  const pid_t second = Start();
  EXPECT_EQ(Wait(first), 0);
  EXPECT_EQ(Wait(second), 0);
  EXPECT_EQ(ReadBytes(cdb_), large.synced_cdb);
  EXPECT_EQ(ReadBytes(device_), large.synced_device);
  EXPECT_THAT(Temporaries(dir_), IsEmpty());
  // The second found the work done.
  EXPECT_THAT(LastLogLine(), StartsWith("PC modified count (TarnovaMain) = 0"));
}

}  // namespace
}  // namespace tarnova::cli
