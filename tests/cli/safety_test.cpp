// tarnova-host's care of the user's two files, the collection and the handheld's backup, when
// things go wrong: a file that cannot be written, a run that fails part way, links and
// permissions, a second run at the same time, and signals at any moment.
#include <signal.h>
#include <sys/file.h>

#include <chrono>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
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

// Every regular file under `folder` with its bytes.
std::map<std::string, std::string> Files(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files[entry.path().string()] = ReadBytes(entry.path().string());
  }
  return files;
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

  const HostRun failed = Sync({"--json"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_THAT(failed.err, HasSubstr("the device file could not be written: Permission denied"));
  EXPECT_THAT(failed.err, HasSubstr("the collection was not rewritten and keeps its marks"));
  // The counts are what reached the files: nothing.
  EXPECT_THAT(failed.err, HasSubstr("records sent: 0, deleted from the PC: 0, marks cleared: 0"));
  const nlohmann::json json = nlohmann::json::parse(failed.out);
  EXPECT_EQ(json["records_sent"], 0);
  EXPECT_EQ(json["deleted_from_pc"], 0);
  EXPECT_EQ(json["marks_cleared"], 0);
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
  const HostRun run = Sync({"--json"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("the collection was not rewritten: Permission denied: " + cdb_ +
                                 " (read-only); it keeps its marks"));
  // The device file has the records; the collection kept what it had.
  EXPECT_THAT(run.err, HasSubstr("records sent: 3, deleted from the PC: 0, marks cleared: 0"));
  const nlohmann::json json = nlohmann::json::parse(run.out);
  EXPECT_EQ(json["records_sent"], 3);
  EXPECT_EQ(json["deleted_from_pc"], 0);
  EXPECT_EQ(json["marks_cleared"], 0);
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

TEST_F(SafetyTest, NoFileIsTakenInTwoRoles) {
  struct Case {
    const char* label;
    std::function<void(SafetyTest&)> arrange;
    std::vector<std::string> extra;
    std::string first, second;  // the roles named
  };
  const auto first_sync = [](SafetyTest& t) { ASSERT_EQ(t.Sync().status, 0); };
  const Case cases[] = {
      {"the device is the sync log, holding a handheld",
       [](SafetyTest& t) {
         t.device_ = t.data_ + "/synclog.txt";
         WriteBytes(t.device_, DeviceWithRecords(2));
       },
       {},
       "the device file",
       "the sync log"},
      {"the device is the collection, through a link",
       [](SafetyTest& t) {
         t.device_ = t.dir_ + "/handheld.ipd";
         fs::create_symlink(t.cdb_, t.device_);
       },
       {},
       "the device file",
       "the collection"},
      {"the device is the registry file",
       [](SafetyTest& t) { t.device_ = t.registry_; },
       {},
       "the device file",
       "the registry file"},
      {"a dry run's log is the collection",
       {},
       {"--dry-run", "--log", "@/Documents/Tarnova/TarnovaMain.cdb"},
       "the collection",
       "the --log file"},
      {"a dry run's log is the device file",
       [](SafetyTest& t) { WriteBytes(t.device_, DeviceWithRecords(2)); },
       {"--dry-run", "--log", "@/device.ipd"},
       "the device file",
       "the --log file"},
      {"a dry run's log is the new device file by another name",
       {},
       {"--dry-run", "--log", "@/./device.ipd"},
       "the device file",
       "the --log file"},
      {"a dry run's log is the sync log",
       first_sync,
       {"--dry-run", "--log", "@/Documents/Tarnova/synclog.txt"},
       "the sync log",
       "the --log file"},
      {"the trace is the device file, by a second name",
       [](SafetyTest& t) {
         WriteBytes(t.device_, DeviceWithRecords(2));
         t.trace_ = t.dir_ + "/trace-link.jsonl";
         fs::create_hard_link(t.device_, t.trace_);
       },
       {},
       "the device file",
       "the --trace file"},
      {"the boxes are the collection",
       [](SafetyTest& t) { t.boxes_ = t.cdb_; },
       {},
       "the collection",
       "the --boxes file"},
      {"the trace and the boxes are one file",
       [](SafetyTest& t) { t.boxes_ = t.dir_ + "/./trace.jsonl"; },
       {},
       "the --trace file",
       "the --boxes file"},
      {"the trace is a backup of the collection",
       [](SafetyTest& t) {
         ASSERT_EQ(t.Sync().status, 0);
         for (const fs::directory_entry& entry : fs::directory_iterator(t.data_)) {
           if (entry.path().extension() == ".bak") t.trace_ = entry.path().string();
         }
       },
       {},
       "the --trace file",
       "a backup of the collection"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    StartAfresh();
    if (c.arrange) c.arrange(*this);
    std::vector<std::string> extra;
    for (std::string arg : c.extra) {
      if (arg.starts_with("@")) arg = dir_ + arg.substr(1);
      extra.push_back(arg);
    }
    const std::map<std::string, std::string> before = Files(dir_);
    const HostRun run = Sync(extra);
    EXPECT_EQ(run.status, 2);
    EXPECT_THAT(run.err, HasSubstr(c.first + " ("));
    EXPECT_THAT(run.err, HasSubstr(") and " + c.second));
    EXPECT_THAT(run.err, HasSubstr("are one file; give each its own\n"));
    EXPECT_EQ(Files(dir_), before);
  }

  // A dry run writes its own outputs and nothing else.
  StartAfresh();
  const std::map<std::string, std::string> before = Files(dir_);
  const HostRun dry = Sync({"--dry-run", "--log", dir_ + "/would.txt"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  std::map<std::string, std::string> after = Files(dir_);
  EXPECT_THAT(ReadBytes(dir_ + "/would.txt"), HasSubstr("Found 3 records"));
  for (const std::string& own : {dir_ + "/would.txt", trace_, boxes_}) after.erase(own);
  EXPECT_EQ(after, before);
}

// Sets up a run's standard descriptors as a launcher or a pipeline leaves them.
void CloseDescriptors(std::initializer_list<int> descriptors) {
  for (const int fd : descriptors) close(fd);
}
// `fd` becomes a pipe whose reader has gone, as in `| true` once true has ended.
void ReaderGone(int fd) {
  signal(SIGPIPE, SIG_DFL);
  int ends[2];
  if (pipe(ends) != 0) _exit(126);
  close(ends[0]);
  dup2(ends[1], fd);
  close(ends[1]);
}

TEST_F(SafetyTest, ClosedOrBrokenStandardStreamsNeitherStopNorChangeTheRun) {
  struct Case {
    const char* label;
    std::function<void()> in_child;
    std::vector<std::string> extra;
  };
  const Case cases[] = {
      {"all three closed",
       [] {
         CloseDescriptors({0, 1, 2});
       },
       {}},
      {"standard error closed", [] { CloseDescriptors({2}); }, {}},
      {"standard input and output closed, with --json",
       [] {
         CloseDescriptors({0, 1});
       },
       {"--json"}},
      {"--json into a pipe no one reads", [] { ReaderGone(STDOUT_FILENO); }, {"--json"}},
      {"--trace - into a pipe no one reads", [] { ReaderGone(STDOUT_FILENO); }, {"--trace", "-"}},
      {"progress and summary into a pipe no one reads", [] { ReaderGone(STDERR_FILENO); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    StartAfresh();
    in_child_ = c.in_child;
    std::vector<std::string> args = {"sync",     "--registry", registry_, "--documents",
                                     documents_, "--device",   device_,   "--create-device"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const HostRun run = Host(args);
    EXPECT_EQ(run.status, 0) << run.err;
    // The device file holds the handheld and nothing the run printed.
    size_t records = 0;
    EXPECT_NO_THROW(records = DeviceRecords());
    EXPECT_EQ(records, 3u);
    EXPECT_EQ(ReadBytes(cdb_), ReadBytes(kSyncedCdb));
    // Nor does the log hold the progress or the summary.
    EXPECT_THAT(Log(), ::testing::Not(HasSubstr("== Tarnova Synchronization ==")));
    EXPECT_THAT(Log(), ::testing::Not(HasSubstr("tarnova-host:")));
    EXPECT_THAT(LastLogLine(), StartsWith("Finished data transfer"));
    EXPECT_THAT(Temporaries(dir_), IsEmpty());
  }
  in_child_ = nullptr;

  // A dry run whose log goes to a pipe no one reads changes no file either.
  StartAfresh();
  in_child_ = [] { ReaderGone(STDOUT_FILENO); };
  const HostRun dry = Host({"sync", "--registry", registry_, "--documents", documents_, "--device",
                            device_, "--create-device", "--dry-run"});
  in_child_ = nullptr;
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_FALSE(fs::exists(device_));
  EXPECT_EQ(ReadBytes(cdb_), OldCdb());
}

TEST_F(SafetyTest, RunningOutOfMemoryFailsTheRunAndChangesNothing) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit under a limit of address space";
#endif
  const std::string cdb = tools::GenerateCollection(5000, 3);
  const auto run_under = [&](rlim_t limit) {
    StartAfresh();
    WriteBytes(cdb_, cdb);
    memory_limit_ = limit;
    const HostRun run = Host({"sync", "--registry", registry_, "--documents", documents_,
                              "--device", device_, "--create-device", "--quiet"});
    memory_limit_ = 0;
    return run;
  };
  rlim_t low = rlim_t{8} << 20, high = rlim_t{1} << 30;
  ASSERT_EQ(run_under(high).status, 0);
  const std::string synced_cdb = ReadBytes(cdb_), synced_device = ReadBytes(device_);
  // About the least limit under which the run succeeds.
  constexpr rlim_t kStep = rlim_t{256} << 10;
  while (high - low > kStep) {
    const rlim_t middle = (low + high) / 2;
    (run_under(middle).status == 0 ? high : low) = middle;
  }
  // Just below it, memory runs out at one step of the run or another.
  int failed = 0;
  for (rlim_t limit = high; limit + 12 * kStep > high; limit -= kStep) {
    SCOPED_TRACE("address space of " + std::to_string(limit >> 10) + " KiB");
    const HostRun run = run_under(limit);
    EXPECT_THAT(run.err, ::testing::Not(HasSubstr("terminate")));
    EXPECT_THAT(Temporaries(dir_), IsEmpty());
    if (run.status == 0) {
      EXPECT_EQ(ReadBytes(cdb_), synced_cdb);
      EXPECT_EQ(ReadBytes(device_), synced_device);
      continue;
    }
    ++failed;
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr("ut of memory"));
    EXPECT_EQ(ReadBytes(cdb_), cdb);
    EXPECT_FALSE(fs::exists(device_));
  }
  EXPECT_GT(failed, 0);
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
  const std::string cdb = tools::GenerateCollection(34000, 3);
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
      made.cdb = tools::GenerateCollection(3000, 7);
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
      const std::vector<std::string> args = {TARNOVA_HOST,      "sync",     "--registry", registry_,
                                             "--documents",     documents_, "--device",   device_,
                                             "--create-device", "--quiet",  "--wait",     "60"};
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
