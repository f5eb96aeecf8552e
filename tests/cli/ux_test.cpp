// tarnova-host as a new user and a script meet it: the summary and the exit status of every
// outcome, the JSON summary, command-line mistakes, warnings about settings, the progress bar,
// backups, --rebuild, --dry-run and `info`.
#include <pty.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "host_fixture.h"

namespace tarnova::cli {
namespace {

using ::testing::Not;
const std::string kKey = "[HKEY_CURRENT_USER\\Software\\Ostrowickware\\Tarnova]\n";

nlohmann::json Json(const HostRun& run) {
  const std::vector<std::string> lines = Lines(run.out);
  EXPECT_EQ(lines.size(), 1u) << run.out;
  return nlohmann::json::parse(lines.empty() ? "null" : lines[0]);
}

// Every file under `folder` with its bytes and its time of change.
std::map<std::string, std::pair<std::string, fs::file_time_type>> Tree(const std::string& folder) {
  std::map<std::string, std::pair<std::string, fs::file_time_type>> tree;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    tree[entry.path().string()] = {entry.is_regular_file() ? ReadBytes(entry.path()) : "",
                                   entry.last_write_time()};
  }
  return tree;
}

// The log without its two dated lines, which differ from run to run.
std::string Undated(const std::string& log) {
  std::string out;
  for (const std::string& line : Lines(log, "\r\n")) {
    if (line.rfind("Last sync attempt at: ", 0) == 0 ||
        line.rfind("Finished data transfer", 0) == 0) {
      continue;
    }
    out += line + "\n";
  }
  return out;
}

std::vector<std::string> Backups(const std::string& file) {
  std::vector<std::string> found;
  const std::string base = fs::path(file).filename().string() + ".";
  for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(file).parent_path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(base, 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".bak") {
      found.push_back(entry.path().string());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

using UxTest = CliTest;

TEST_F(UxTest, ASyncEndsWithItsSummaryOnStderrOrAsJson) {
  const HostRun run = Sync({"--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("tarnova-host: synced 3 records\n"
                                 "tarnova-host:   records sent: 3, deleted from the PC: 1, "
                                 "marks cleared: 2\n"
                                 "tarnova-host:   written: " +
                                 device_ + " (created: a new handheld)\n" +
                                 "tarnova-host:   written: " + cdb_ + "\n"));
  EXPECT_THAT(run.err, EndsWith("tarnova-host:   sync log: " + data_ + "/synclog.txt\n"));
  const nlohmann::json json = Json(run);
  EXPECT_EQ(json["outcome"], "synced");
  EXPECT_EQ(json["exit_status"], 0);
  EXPECT_EQ(json["records_sent"], 3);
  EXPECT_EQ(json["deleted_from_pc"], 1);
  EXPECT_EQ(json["marks_cleared"], 2);
  EXPECT_EQ(json["log"], data_ + "/synclog.txt");
  EXPECT_EQ(json["log_written"], true);
  EXPECT_EQ(json["device"], device_);
  EXPECT_EQ(json["device_created"], true);
  EXPECT_EQ(json["collection"], cdb_);
  EXPECT_EQ(json["written"], nlohmann::json::array({device_, cdb_}));
  EXPECT_EQ(json["messages"], nlohmann::json::array());

  const HostRun again = Sync({"--json"});
  EXPECT_EQ(again.status, 0);
  EXPECT_THAT(again.err, HasSubstr("tarnova-host: nothing to sync: the handheld is up to date\n"
                                   "tarnova-host:   records sent: 0, deleted from the PC: 0, "
                                   "marks cleared: 0\n"));
  EXPECT_EQ(Json(again)["outcome"], "nothing to sync");
  EXPECT_EQ(Json(again)["written"], nlohmann::json::array());
  EXPECT_EQ(Json(again)["device_created"], false);

  const HostRun quiet = Sync({"-q"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
}

TEST_F(UxTest, ADeviceFileIsMadeOnlyWhenAsked) {
  // A mistyped name is refused, in a dry run too, and nothing is made or changed.
  const std::string typo = dir_ + "/DEVICE.ipd";
  for (const std::vector<std::string>& extra :
       std::vector<std::vector<std::string>>{{"--json"}, {"--json", "--dry-run", "--log", "-"}}) {
    SCOPED_TRACE(::testing::PrintToString(extra));
    std::vector<std::string> args = {"sync",     "--registry", registry_, "--documents",
                                     documents_, "--device",   typo};
    args.insert(args.end(), extra.begin(), extra.end());
    const HostRun run = Host(args);
    EXPECT_EQ(run.status, 2);
    const std::string said =
        "the device file " + typo + " does not exist; add --create-device for a new handheld";
    EXPECT_EQ(run.err, "tarnova-host: " + said + "\n");
    EXPECT_EQ(Json(run)["reason"], said);
    EXPECT_FALSE(fs::exists(typo));
    EXPECT_FALSE(fs::exists(data_ + "/synclog.txt"));
    EXPECT_EQ(ReadBytes(cdb_), ReadBytes(kFixtures + "/host/TarnovaMain.cdb"));
  }

  // With --create-device, an existing file is the handheld as it is.
  WriteBytes(device_, DeviceWithRecords(2));
  const HostRun existing = Host(SyncArgs({"--create-device", "--json"}));
  ASSERT_EQ(existing.status, 0) << existing.err;
  EXPECT_EQ(Json(existing)["device_created"], false);
  EXPECT_THAT(existing.err, HasSubstr("written: " + device_ + "\n"));
  EXPECT_THAT(Log(), HasSubstr("Device record count = 2\r\n"));
}

TEST_F(UxTest, EachOutcomeHasItsExitStatus) {
  struct Case {
    const char* label;
    std::function<void(UxTest&)> arrange;
    std::vector<std::string> extra;
    int status;
    const char* outcome;
    std::string said;  // on stderr
  };
  const Case cases[] = {
      {"synced", [](UxTest&) {}, {}, 0, "synced", "synced 3 records"},
      {"nothing to sync", [](UxTest& t) { t.Sync(); }, {}, 0, "nothing to sync", "nothing to sync"},
      {"skipped",
       [](UxTest& t) { WriteBytes(t.registry_, "REGEDIT4\n" + kKey); },
       {},
       3,
       "skipped",
       "skipped: install_type is not \"BB\""},
      {"failed",
       [](UxTest& t) { WriteBytes(t.device_, DeviceWithRecords(40000)); },
       {},
       1,
       "failed",
       "failed: (6) Overflow"},
      {"malformed input",
       [](UxTest& t) { WriteBytes(t.registry_, "[HKEY_CURRENT_USER\\X]\n"); },
       {},
       2,
       "not run",
       "@/registry.reg:1: not a registry file"},
      {"registry file named but missing",
       [](UxTest& t) { fs::remove(t.registry_); },
       {},
       2,
       "not run",
       "the registry file @/registry.reg does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    StartAfresh();
    c.arrange(*this);
    std::vector<std::string> extra = c.extra;
    extra.push_back("--json");
    const HostRun run = Sync(extra);
    EXPECT_EQ(run.status, c.status) << run.err;
    std::string said = c.said;
    if (const size_t at = said.find('@'); at != std::string::npos) said.replace(at, 1, dir_);
    EXPECT_THAT(run.err, HasSubstr("tarnova-host: " + said));
    const nlohmann::json json = Json(run);
    EXPECT_EQ(json["outcome"], c.outcome);
    EXPECT_EQ(json["exit_status"], c.status);
  }
}

TEST_F(UxTest, AFailureBeforeTheLogIsOpenIsNamedOnceAndNotAsTheFollowOn) {
  fs::create_directory(data_ + "/synclog.txt");
  const HostRun run = Sync({"--json"});
  EXPECT_EQ(run.status, 1);
  const std::string failure = "(75) Path/File access error: " + data_ + "/synclog.txt";
  EXPECT_THAT(run.err, HasSubstr("tarnova-host: failed: " + failure));
  EXPECT_THAT(run.err, HasSubstr("sync log: none was written"));
  EXPECT_THAT(run.err, Not(HasSubstr("(52)")));
  EXPECT_THAT(run.err, Not(HasSubstr("Bad file name or number")));
  // The add-in's own box is the one other place it shows.
  EXPECT_THAT(Boxes(), ElementsAre(HasSubstr("Encountered an error during synchronization: (75)")));
  const nlohmann::json json = Json(run);
  EXPECT_THAT(json["reason"].get<std::string>(), StartsWith(failure));
  EXPECT_EQ(json["log_written"], false);
  EXPECT_THAT(run.out, Not(HasSubstr("(52)")));
}

TEST_F(UxTest, DataPathWarningsLeaveTheValueAsTheRunUsesIt) {
  struct Case {
    std::string data_path;
    std::string warning;
    int status;  // the run goes on as the value says
  };
  const Case cases[] = {
      {"@/Books",
       "data_path \"@/Books\" does not end with '/': the run uses it as it is and looks for "
       "\"@/BooksTarnovaMain.cdb\"",
       3},
      // One folder named "C:\Books\" in the working folder, which holds no collection.
      {"C:\\\\Books\\\\", "data_path \"C:\\Books\\\" is a Windows drive path", 3},
      // The folder "~" does not exist, so the data folder cannot be made in it.
      {"~/Books/", "data_path \"~/Books/\" begins with '~', which the registry does not expand", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data_path);
    StartAfresh();
    cwd_ = dir_;
    const auto expand = [this](std::string text) {
      for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, dir_);
      return text;
    };
    WriteBytes(registry_, "REGEDIT4\n" + kKey + "\"install_type\"=\"BB\"\n\"data_path\"=\"" +
                              expand(c.data_path) + "\"\n");
    const HostRun run = Sync({"--json"});
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_THAT(run.err, HasSubstr("tarnova-host: warning: " + expand(c.warning)));
    EXPECT_THAT(Json(run)["messages"].get<std::vector<std::string>>(),
                ::testing::Contains(StartsWith("warning: " + expand(c.warning))));
    // The run looked where the value says, unchanged.
    std::string used = expand(c.data_path);
    for (size_t at; (at = used.find("\\\\")) != std::string::npos;) used.replace(at, 2, "\\");
    EXPECT_EQ(Json(run)["collection"], used + "TarnovaMain.cdb");
  }
  cwd_.clear();
}

TEST_F(UxTest, CommandLineMistakesAreNamed) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // the start of stderr
  };
  const Case cases[] = {
      {{"snyc"}, 2, "tarnova-host: unknown command 'snyc'; did you mean 'sync'?\n"},
      {{"devcie", "x.ipd"}, 2, "tarnova-host: unknown command 'devcie'; did you mean 'device'?\n"},
      {{"frobnicate"},
       2,
       "tarnova-host: unknown command 'frobnicate'; the commands are sync, info, configure, "
       "device, backups, restore\n"},
      {{"backup"}, 2, "tarnova-host: unknown command 'backup'; did you mean 'backups'?\n"},
      {{"sync", "--device", "d.ipd", "--bogus"}, 2, "tarnova-host: The following argument"},
      {{"sync"}, 2, "tarnova-host: --device is required"},
      {{"sync", "--device", "d.ipd", "--log", "x"}, 2, "tarnova-host: --log requires --dry-run"},
      {{"sync", "--device", "d.ipd", "--json", "--trace", "-"},
       2,
       "tarnova-host: only one of --json, --trace -, --boxes - and a dry run's log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const HostRun run = Host(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_THAT(run.err, StartsWith(c.err));
  }
  // A script that asked for JSON gets its object even then.
  const HostRun json = Host({"sync", "--json", "--registry", registry_});
  EXPECT_EQ(json.status, 2);
  EXPECT_EQ(Json(json)["outcome"], "not run");
  EXPECT_EQ(Json(json)["exit_status"], 2);
  EXPECT_EQ(Json(json)["reason"], "--device is required");

  const HostRun version = Host({"-V"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tarnova-host 5.0.1\n");
  const HostRun help = Host({"sync", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("3 skipped at one of the run's checks"));
}

TEST_F(UxTest, TraceAndBoxesGoToStandardOutputAsDash) {
  const HostRun boxes =
      Host({"sync", "--registry", registry_, "--documents", documents_, "--device", device_,
            "--create-device", "--boxes", "-", "--window", "Tarnova Plus"});
  EXPECT_EQ(boxes.status, 3);
  EXPECT_EQ(nlohmann::json::parse(boxes.out)["title"], "Tarnova Database Locked");
  const HostRun trace = Host({"sync", "--registry", registry_, "--documents", documents_,
                              "--device", device_, "--create-device", "--trace", "-"});
  EXPECT_EQ(trace.status, 0);
  const std::vector<std::string> calls = Lines(trace.out);
  ASSERT_FALSE(calls.empty());
  for (const std::string& call : calls) EXPECT_TRUE(nlohmann::json::parse(call).contains("call"));
  EXPECT_FALSE(fs::exists("-"));
}

// Runs a sync on a pseudo-terminal and returns what it drew there.
std::string OnATerminal(UxTest& t, const std::string& term) {
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    setenv("TERM", term.c_str(), 1);
    std::vector<std::string> args = t.SyncArgs({"--rebuild"});
    std::vector<char*> argv{const_cast<char*>(TARNOVA_HOST)};
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(TARNOVA_HOST, argv.data());
    _exit(127);
  }
  std::string seen;
  char buffer[4096];
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) seen.append(buffer, n);
  waitpid(pid, nullptr, 0);
  close(master);
  return seen;
}

TEST_F(UxTest, TheProgressBarOnlyOnATerminalThatCanShowIt) {
  EXPECT_THAT(OnATerminal(*this, "xterm"), HasSubstr("% Transferring TarnovaMain (3)\x1b[K"));
  const std::string dumb = OnATerminal(*this, "dumb");
  EXPECT_THAT(dumb, Not(HasSubstr("\x1b[K")));
  EXPECT_THAT(dumb, HasSubstr("Transferring TarnovaMain (3) [3/3]"));
}

TEST_F(UxTest, BackupsAreKeptBeforeEachChange) {
  const std::string old_cdb = ReadBytes(cdb_);
  const HostRun first = Sync();
  ASSERT_EQ(first.status, 0) << first.err;
  // No device file yet, so only the collection had an old content to keep.
  ASSERT_EQ(Backups(cdb_).size(), 1u);
  EXPECT_EQ(ReadBytes(Backups(cdb_)[0]), old_cdb);
  EXPECT_THAT(first.err, HasSubstr("backup of the old file: " + Backups(cdb_)[0] + "\n"));
  EXPECT_THAT(Backups(device_), IsEmpty());

  struct Case {
    std::vector<std::string> extra;
    size_t kept;  // device backups after the run
  };
  const Case cases[] = {{{}, 1},
                        {{}, 2},
                        {{}, 3},
                        {{}, 4},
                        {{}, 5},
                        {{}, 5},
                        {{"--keep-backups", "2"}, 2},
                        {{"--keep-backups", "0"}, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kept);
    const std::string device = ReadBytes(device_);
    std::vector<std::string> extra = c.extra;
    extra.push_back("--rebuild");
    const HostRun run = Sync(extra);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> kept = Backups(device_);
    EXPECT_EQ(kept.size(), c.kept);
    if (c.extra != std::vector<std::string>{"--keep-backups", "0"}) {
      // The newest holds the device as it was before this run.
      const std::string newest = run.err.substr(run.err.find("backup of the old file: ") + 24);
      EXPECT_EQ(ReadBytes(newest.substr(0, newest.find('\n'))), device);
    } else {
      EXPECT_THAT(run.err, Not(HasSubstr("backup")));
    }
  }
  // The rebuilds cleared no marks, so the collection was not rewritten and kept no more copies.
  EXPECT_EQ(Backups(cdb_).size(), 1u);
}

TEST_F(UxTest, ABackupThatCannotBeMadeStopsTheChange) {
  // A device file on another file system than the name it is given by can only be kept as a
  // copy, and the old device is larger than any file the program may write; the new one is not.
  struct stat here {
  }, there{};
  std::optional<ScratchFolder> shm;
  try {
    shm.emplace("tarnova_ux_test", "/dev/shm");
  } catch (const std::runtime_error&) {
    GTEST_SKIP() << "no /dev/shm to hold the device";
  }
  const std::string elsewhere = shm->path();
  ASSERT_EQ(stat(dir_.c_str(), &here), 0);
  ASSERT_EQ(stat(elsewhere.c_str(), &there), 0);
  if (here.st_dev == there.st_dev) GTEST_SKIP() << "/dev/shm is on the test's file system";

  const std::string device = DeviceWithRecords(300);
  WriteBytes(elsewhere + "/device.ipd", device);
  fs::create_symlink(elsewhere + "/device.ipd", device_);
  file_size_limit_ = device.size() / 2;
  const std::vector<std::string> sync = {"sync",     "--registry", registry_, "--documents",
                                         documents_, "--device",   device_};
  const HostRun run = Host(sync);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_THAT(run.err, HasSubstr("the backup " + device_ + "."));
  EXPECT_THAT(run.err, HasSubstr(".bak could not be written (--keep-backups 0 syncs without one)"));
  EXPECT_EQ(ReadBytes(device_), device);
  EXPECT_EQ(ReadBytes(cdb_), ReadBytes(kFixtures + "/host/TarnovaMain.cdb"));
  EXPECT_THAT(Backups(device_), IsEmpty());

  std::vector<std::string> without_backups = sync;
  without_backups.insert(without_backups.end(), {"--keep-backups", "0"});
  const HostRun without = Host(without_backups);
  EXPECT_EQ(without.status, 0) << without.err;
  EXPECT_EQ(ReadIpdFile(HostFiles(), device_)->databases[0].records.size(), 3u);
  EXPECT_TRUE(fs::is_symlink(device_));
}

TEST_F(UxTest, BackupsAreSecondNamesOfTheOldFilesAndCostNoCopy) {
  ASSERT_EQ(Sync().status, 0);
  const std::string old_device = ReadBytes(device_);
  struct stat before {};
  ASSERT_EQ(stat(device_.c_str(), &before), 0);
  const HostRun run = Sync({"--rebuild"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> kept = Backups(device_);
  ASSERT_EQ(kept.size(), 1u);
  struct stat backup {
  }, now{};
  ASSERT_EQ(stat(kept[0].c_str(), &backup), 0);
  ASSERT_EQ(stat(device_.c_str(), &now), 0);
  // The old file itself under a new name; the device file is a new one.
  EXPECT_EQ(backup.st_ino, before.st_ino);
  EXPECT_NE(now.st_ino, before.st_ino);
  EXPECT_EQ(backup.st_nlink, 1u);
  EXPECT_EQ(ReadBytes(kept[0]), old_device);
}

TEST_F(UxTest, RebuildSendsEverythingAndTheLogSaysItWasForced) {
  ASSERT_EQ(Sync().status, 0);
  WriteBytes(device_, DeviceWithRecords(5));
  const HostRun run = Sync({"--rebuild", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("synced 3 records (forced by --rebuild)"));
  EXPECT_EQ(Json(run)["forced"], true);
  EXPECT_THAT(Log(),
              HasSubstr("\r\nPC modified count (TarnovaMain) = 0\r\n"
                        "Rebuild requested - need to sync\r\n\r\nStarting data transfer..."));
  const std::optional<IpdFile> device = ReadIpdFile(HostFiles(), device_);
  ASSERT_TRUE(device);
  EXPECT_EQ(device->databases[0].records.size(), 3u);
}

TEST_F(UxTest, ADryRunChangesNoFileAndShowsTheLogItWouldWrite) {
  WriteBytes(device_, DeviceWithRecords(2));
  const auto before = Tree(dir_);
  const HostRun dry = Sync({"--dry-run"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  // The trace and the boxes, which it was asked for, are its only files.
  EXPECT_EQ(Tree(dir_).size(), before.size() + 2);
  fs::remove(trace_);
  fs::remove(boxes_);
  EXPECT_EQ(Tree(dir_), before);
  EXPECT_THAT(dry.err, HasSubstr("tarnova-host: dry run: would sync 3 records\n"
                                 "tarnova-host:   records to send: 3, to delete from the PC: 1, "
                                 "marks to clear: 2\n"));
  EXPECT_THAT(dry.err, HasSubstr("sync log: not written (it would be " + data_ + "/synclog.txt)"));

  const HostRun json = Sync({"--dry-run", "--json"});
  const HostRun to_file = Sync({"--dry-run", "--log", dir_ + "/would.txt"});
  EXPECT_EQ(to_file.status, 0) << to_file.err;
  fs::remove(trace_);
  fs::remove(boxes_);
  EXPECT_EQ(Tree(dir_).size(), before.size() + 1);
  // The log a real run writes is the one shown.
  ASSERT_EQ(Sync().status, 0);
  EXPECT_EQ(Undated(dry.out), Undated(Log()));
  EXPECT_EQ(Undated(ReadBytes(dir_ + "/would.txt")), Undated(Log()));
  const nlohmann::json summary = Json(json);
  std::string lines;
  for (const std::string& line : summary["dry_run_log"].get<std::vector<std::string>>()) {
    lines += line + "\r\n";
  }
  EXPECT_EQ(Undated(lines), Undated(Log()));
  EXPECT_EQ(summary["records_sent"], 3);

  // Not even the data folder is made.
  fs::remove_all(data_);
  const HostRun none = Sync({"--dry-run"});
  EXPECT_EQ(none.status, 3);
  EXPECT_FALSE(fs::exists(data_));
}

TEST_F(UxTest, InfoShowsTheSettingsARunWouldRead) {
  WriteBytes(registry_, "REGEDIT4\n" + kKey + "\"install_type\"=\"BB\"\n\"data_path\"=\"" + dir_ +
                            "/Books\"\n");
  const HostRun info = Host({"info", "--registry", registry_, "--documents", documents_});
  ASSERT_EQ(info.status, 0) << info.err;
  const std::string key = "HKEY_CURRENT_USER\\Software\\Ostrowickware\\Tarnova";
  const std::vector<std::string> lines = Lines(info.out);
  for (const std::string& line :
       {"install_type  \"BB\"  (REG_SZ, from " + key + " in " + registry_ + ")",
        "data_path     \"" + dir_ + "/Books\"  (REG_SZ, from " + key + " in " + registry_ + ")",
        "documents     " + documents_ + "  (from --documents)",
        "data folder   " + dir_ + "/Books  (data_path)"}) {
    EXPECT_THAT(lines, ::testing::Contains(line));
  }
  EXPECT_THAT(lines, ::testing::Contains(StartsWith("warning: data_path \"" + dir_ +
                                                    "/Books\" does not end with '/'")));

  const HostRun defaults =
      Host({"info", "--settings"}, {{"XDG_CONFIG_HOME", dir_}, {"XDG_DOCUMENTS_DIR", documents_}});
  EXPECT_EQ(defaults.status, 0);
  EXPECT_THAT(defaults.out, HasSubstr("install_type  \"na\"  (default: there is no registry file " +
                                      dir_ + "/tarnova-host/registry.reg)"));
  EXPECT_THAT(defaults.out, HasSubstr("(from $XDG_DOCUMENTS_DIR)"));
  EXPECT_EQ(Host({"info", "--registry", dir_ + "/none.reg"}).status, 2);
}

}  // namespace
}  // namespace tarnova::cli
