// tarnova-host as a new user and a script meet it: the summary and the exit status of every
// outcome, the JSON summary, command-line mistakes, warnings about settings, the progress bar,
// backups, --rebuild, --dry-run and `info`.
#include <linux/capability.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/prctl.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>

#include "host_fixture.h"

namespace tarnova::cli {
namespace {

using ::testing::Not;
// The key line that the settings in a test's registry file stand under. The caller writes
// "REGEDIT4\n" before it and the values after it; without that first line the file is refused as
// not a registry file.
const std::string kKey = "[HKEY_CURRENT_USER\\Software\\Ostrowickware\\Tarnova]\n";

nlohmann::json Json(const HostRun& run) {
  const std::vector<std::string> lines = Lines(run.out);
  // A second line on standard output would break a script that parses it, so the count is checked
  // before the parse. Empty output becomes JSON null, which fails the caller's comparisons without
  // throwing here.
  EXPECT_EQ(lines.size(), 1u) << run.out;
  return nlohmann::json::parse(lines.empty() ? "null" : lines[0]);
}

// Every file under `folder` with its bytes and its time of change.
std::map<std::string, std::pair<std::string, fs::file_time_type>> Tree(const std::string& folder) {
  std::map<std::string, std::pair<std::string, fs::file_time_type>> tree;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    // A folder has no bytes to compare, but its time of change is kept, so a file made and removed
    // again inside a subfolder still shows as a difference. The top folder is not an entry of its
    // own iteration: files made and removed directly in it leave the map equal.
    tree[entry.path().string()] = {entry.is_regular_file() ? ReadBytes(entry.path()) : "",
                                   entry.last_write_time()};
  }
  return tree;
}

// The log without its two dated lines, which differ from run to run.
std::string Undated(const std::string& log) {
  std::string out;
  // The log's "\r\n" line ends come out as "\n", so a result compares equal only with another text
  // that went through here.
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
  // Backups lie beside their file and are named after it: for device.ipd, the names that begin
  // "device.ipd." and end ".bak".
  const std::string base = fs::path(file).filename().string() + ".";
  for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(file).parent_path())) {
    const std::string name = entry.path().filename().string();
    // The size is checked first because `name.size() - 4` would wrap round for a shorter name, and
    // substr would then throw.
    if (name.rfind(base, 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".bak") {
      found.push_back(entry.path().string());
    }
  }
  // The iterator gives entries in no set order; sorting makes the result the same from run to run.
  std::sort(found.begin(), found.end());
  return found;
}

using UxTest = CliTest;

// Works from the fixture's collection of 4 books, one of them marked deleted, and no device file
// yet: 3 are sent and 1 leaves the PC. The second run then meets two sides that agree, and the
// third shows what -q leaves on standard error.
TEST_F(UxTest, ASyncEndsWithItsSummaryOnStderrOrAsJson) {
  const HostRun run = Sync({"--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("tarnova-host: synced 3 records\n"
                                 "tarnova-host:   records sent: 3, deleted from the PC: 1, "
                                 "marks cleared: 2\n"
                                 "tarnova-host:   written: " +
                                 device_ + " (created: a new handheld)\n" +
                                 "tarnova-host:   written: " + cdb_ + "\n"));
  // The place of the log is the last thing said, so this checks the end of the text and not just
  // that the line occurs.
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
  // The order matters in this comparison: the device file is listed before the collection.
  EXPECT_EQ(json["written"], nlohmann::json::array({device_, cdb_}));
  EXPECT_EQ(json["messages"], nlohmann::json::array());

  const HostRun again = Sync({"--json"});
  EXPECT_EQ(again.status, 0);
  EXPECT_THAT(again.err, HasSubstr("tarnova-host: nothing to sync: the handheld is up to date\n"
                                   "tarnova-host:   records sent: 0, deleted from the PC: 0, "
                                   "marks cleared: 0\n"));
  EXPECT_EQ(Json(again)["outcome"], "nothing to sync");
  EXPECT_EQ(Json(again)["written"], nlohmann::json::array());
  // The file made by the first run exists now, so the same arguments no longer count as creating a
  // device.
  EXPECT_EQ(Json(again)["device_created"], false);

  const HostRun quiet = Sync({"-q"});
  EXPECT_EQ(quiet.status, 0);
  // With -q not even the summary is printed; a script has the exit status to go by.
  EXPECT_EQ(quiet.err, "");
}

TEST_F(UxTest, ADeviceFileIsMadeOnlyWhenAsked) {
  // A mistyped name is refused, in a dry run too, and nothing is made or changed.
  const std::string typo = dir_ + "/DEVICE.ipd";
  for (const std::vector<std::string>& extra :
       std::vector<std::vector<std::string>>{{"--json"}, {"--json", "--dry-run", "--log", "-"}}) {
    SCOPED_TRACE(::testing::PrintToString(extra));
    // The arguments are spelled out here so that --create-device is plainly not among them.
    std::vector<std::string> args = {"sync",     "--registry", registry_, "--documents",
                                     documents_, "--device",   typo};
    args.insert(args.end(), extra.begin(), extra.end());
    const HostRun run = Host(args);
    EXPECT_EQ(run.status, 2);
    const std::string said =
        "the device file " + typo + " does not exist; add --create-device for a new handheld";
    // An exact comparison, so the refusal is the one thing said: no summary and no warning beside
    // it.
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
  // The 2 records put into the file were read and counted, which shows that --create-device did
  // not start the handheld from nothing.
  EXPECT_THAT(Log(), HasSubstr("Device record count = 2\r\n"));
}

// Runs one scenario for each ending and checks that standard error, the exit status and the JSON
// agree on it: 0 for synced and for nothing to sync, 1 for failed, 2 for not run and 3 for
// skipped.
TEST_F(UxTest, EachOutcomeHasItsExitStatus) {
  struct Case {
    const char* label;
    // Changes the fresh folder before the run, for instance by syncing once so that the tested run
    // finds nothing left to do.
    std::function<void(UxTest&)> arrange;
    std::vector<std::string> extra;
    int status;
    const char* outcome;
    // An '@' stands for the scratch folder and is filled in just before the check.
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
    // The cases damage or remove their files, so each needs a new set; arranging before this call
    // would be undone by it.
    StartAfresh();
    c.arrange(*this);
    std::vector<std::string> extra = c.extra;
    extra.push_back("--json");
    const HostRun run = Sync(extra);
    EXPECT_EQ(run.status, c.status) << run.err;
    std::string said = c.said;
    // One replacement is enough, as no text in the table holds more than one '@'.
    if (const size_t at = said.find('@'); at != std::string::npos) said.replace(at, 1, dir_);
    EXPECT_THAT(run.err, HasSubstr("tarnova-host: " + said));
    const nlohmann::json json = Json(run);
    EXPECT_EQ(json["outcome"], c.outcome);
    EXPECT_EQ(json["exit_status"], c.status);
  }
}

TEST_F(UxTest, AFailureBeforeTheLogIsOpenIsNamedOnceAndNotAsTheFollowOn) {
  // A folder under the log's name makes opening the log for writing fail, which is the earliest
  // failure this test can bring about without touching the inputs.
  fs::create_directory(data_ + "/synclog.txt");
  const HostRun run = Sync({"--json"});
  EXPECT_EQ(run.status, 1);
  const std::string failure = "(75) Path/File access error: " + data_ + "/synclog.txt";
  EXPECT_THAT(run.err, HasSubstr("tarnova-host: failed: " + failure));
  EXPECT_THAT(run.err, HasSubstr("sync log: none was written"));
  // Error 52, "Bad file name or number", is what using a file that was not opened gives. It would
  // follow from the first failure and hide the cause, so neither its number nor its text may
  // appear.
  EXPECT_THAT(run.err, Not(HasSubstr("(52)")));
  EXPECT_THAT(run.err, Not(HasSubstr("Bad file name or number")));
  // The add-in's own box is the one other place it shows.
  EXPECT_THAT(Boxes(), ElementsAre(HasSubstr("Encountered an error during synchronization: (75)")));
  const nlohmann::json json = Json(run);
  EXPECT_THAT(json["reason"].get<std::string>(), StartsWith(failure));
  EXPECT_EQ(json["log_written"], false);
  // The whole JSON text is searched, not just "reason", so the follow-on cannot slip in through
  // another member such as "messages".
  EXPECT_THAT(run.out, Not(HasSubstr("(52)")));
}

// Each value is written to a fresh registry file and the sync is tried once. The run must refuse
// with exit status 2, warn about the value in both outputs, and still report the collection path
// that the value leads to as it stands.
TEST_F(UxTest, DataPathWarningsLeaveTheValueAsTheRunUsesIt) {
  struct Case {
    std::string data_path;
    std::string warning;
    std::string said;  // why the sync was not started
  };
  // None leads to a collection, so the sync would only leave a folder or a log behind where
  // none belongs: it is not started (exit 2), and the folder is as it was.
  const Case cases[] = {
      {"@/Books",
       "data_path \"@/Books\" does not end with '/': the run uses it as it is and looks for "
       "\"@/BooksTarnovaMain.cdb\"",
       "not synced: the run would find no collection at \"@/BooksTarnovaMain.cdb\" and leave its "
       "log as \"@/Bookssynclog.txt\"; end data_path with '/'\n"},
      // Would be one folder named "C:\Books\" in the working folder.
      {"C:\\\\Books\\\\", "data_path \"C:\\Books\\\" is a Windows drive path",
       "not synced: the run would make a folder named \"C:\\Books\\\" in the working folder @ "
       "from data_path, and find no collection in it; set data_path to the collection's folder "
       "on this system, ending with '/'"},
      {"Books\\\\Tarnova\\\\",
       "data_path \"Books\\Tarnova\\\" holds '\\', which separates no folders here",
       "not synced: the run would make a folder named \"Books\\Tarnova\\\" in the working folder"},
      // The folders "C:" and "~" do not exist, so the data folder cannot be made in them.
      {"C:/Books/", "data_path \"C:/Books/\" is a Windows drive path",
       "the folder C: does not exist"},
      {"~/Books/", "data_path \"~/Books/\" begins with '~', which the registry does not expand",
       "the folder ~ does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data_path);
    StartAfresh();
    // A value such as "Books\Tarnova\" is a relative name here, so a folder made from it would
    // appear in the working folder. Working in the scratch folder puts it where Tree() would see
    // it.
    cwd_ = dir_;
    const auto expand = [this](std::string text) {
      // Replaces each '@' in turn, as a text may hold several. The search starts from the
      // beginning every time, so the loop ends only if the scratch folder's own path holds no '@'.
      for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, dir_);
      return text;
    };
    WriteBytes(registry_, "REGEDIT4\n" + kKey + "\"install_type\"=\"BB\"\n\"data_path\"=\"" +
                              expand(c.data_path) + "\"\n");
    const auto before = Tree(dir_);
    const HostRun run = Sync({"--json"});
    EXPECT_EQ(run.status, 2) << run.err;
    // Compares bytes and times of change, and so also shows that no trace, box file or log was
    // started.
    EXPECT_EQ(Tree(dir_), before);
    EXPECT_THAT(run.err, HasSubstr("tarnova-host: warning: " + expand(c.warning)));
    EXPECT_THAT(run.err, HasSubstr("tarnova-host: " + expand(c.said)));
    EXPECT_THAT(Json(run)["messages"].get<std::vector<std::string>>(),
                ::testing::Contains(StartsWith("warning: " + expand(c.warning))));
    // The run would look where the value says, unchanged.
    std::string used = expand(c.data_path);
    for (size_t at; (at = used.find("\\\\")) != std::string::npos;) used.replace(at, 2, "\\");
    EXPECT_EQ(Json(run)["collection"], used + "TarnovaMain.cdb");
  }
  cwd_.clear();
}

// Compares the paths in the scratch folder before and after a run. The refused cases must add
// none; the others must add just what they list, even where the run ends as skipped.
TEST_F(UxTest, ASyncThatWouldLeaveAFolderBehindIsNotStartedAndOneInAFolderThatExistsRuns) {
  struct Case {
    const char* label;
    std::string data_path;  // '@' for the scratch folder; empty for none
    // Runs after the registry file is written and before the paths are first taken, so what it
    // makes is not counted as the run's doing. It may also change `documents_`, which the sync is
    // then given.
    std::function<void(UxTest&)> arrange;
    int status;
    std::string said;               // on stderr, '@' for the scratch folder
    std::vector<std::string> made;  // what the run adds, '@' for the scratch folder
  };
  const Case cases[] = {
      {"documents given as the Tarnova folder",
       "",
       [](UxTest& t) { t.documents_ = t.data_; },
       2,
       "not synced: the documents folder @/Documents/Tarnova (from --documents) holds "
       "TarnovaMain.cdb, and the run would make @/Documents/Tarnova/Tarnova/ and find no "
       "collection there; give the folder that holds Tarnova/: --documents @/Documents",
       {}},
      {"documents given as an empty Tarnova folder",
       "",
       [](UxTest& t) {
         // The folder is empty, so its name alone has to give it away as a Tarnova folder; the
         // case before this one is recognised by the collection inside.
         t.documents_ = t.dir_ + "/Tarnova";
         fs::create_directory(t.documents_);
       },
       2,
       "not synced: the documents folder @/Tarnova (from --documents) is a Tarnova folder "
       "itself",
       {}},
      {"no trailing '/' where the folder holds the collection",
       "@/Documents/Tarnova",
       [](UxTest&) {},
       2,
       "not synced: the run would find no collection at \"@/Documents/TarnovaTarnovaMain.cdb\" and "
       "leave its log as \"@/Documents/Tarnovasynclog.txt\"; end data_path with '/' "
       "(\"@/Documents/Tarnova/\" holds the collection)",
       {}},
      // What the value says, where it leads to a collection or a folder that exists, is done.
      {"no trailing '/', and a collection by that name",
       "@/Documents/Tarnova/my",
       [](UxTest& t) { fs::copy_file(t.cdb_, t.data_ + "/myTarnovaMain.cdb"); },
       0,
       "synced 3 records",
       // The folder the value names is made too, as the add-in makes it.
       {"@/Documents/Tarnova/my", "@/Documents/Tarnova/mysynclog.txt"}},
      {"a folder named as on Windows that exists",
       "C:\\\\Books\\\\",
       [](UxTest& t) {
         // On Linux '\' and ':' are ordinary characters in a file name, so this makes one folder
         // whose whole name is C:\Books\. The value that is refused when no such folder exists is
         // then followed.
         fs::create_directory(t.dir_ + "/C:\\Books\\");
         fs::copy_file(t.cdb_, t.dir_ + "/C:\\Books\\TarnovaMain.cdb");
       },
       0,
       "synced 3 records",
       {"@/C:\\Books\\synclog.txt"}},
      {"a documents folder holding a Tarnova folder of its own",
       "",
       [](UxTest& t) {
         // The documents folder is the same as in the first case, but the Tarnova folder that the
         // run would have made in it is already there. The run therefore starts, finds no
         // collection, and leaves its log.
         t.documents_ = t.data_;
         fs::create_directory(t.data_ + "/Tarnova");
       },
       3,
       "skipped: no collection at @/Documents/Tarnova/Tarnova/TarnovaMain.cdb",
       {"@/Documents/Tarnova/Tarnova/synclog.txt"}},
      // A new data folder, from a sound value, is made as the add-in makes it.
      {"a new data folder",
       "@/New/",
       [](UxTest&) {},
       3,
       "skipped: no collection",
       {"@/New", "@/New/synclog.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    StartAfresh();
    cwd_ = dir_;
    const auto expand = [this](std::string text) {
      for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, dir_);
      return text;
    };
    std::string registry = "REGEDIT4\n" + kKey + "\"install_type\"=\"BB\"\n";
    // Without a data_path the data folder is Tarnova/ inside the documents folder, which is what
    // the cases about --documents need.
    if (!c.data_path.empty()) registry += "\"data_path\"=\"" + expand(c.data_path) + "\"\n";
    WriteBytes(registry_, registry);
    c.arrange(*this);
    // What the case is about: the device file, the run's records and the backups aside.
    const auto paths = [this] {
      std::set<std::string> found;
      for (const auto& entry : Tree(dir_)) {
        const std::string& path = entry.first;
        // These files come from the test's way of running the program or from an ordinary sync and
        // would have to be repeated in the cases. Leaving them out keeps `made` to the folders and
        // logs in question.
        if (path != device_ && path != trace_ && path != boxes_ && !path.ends_with(".bak")) {
          found.insert(path);
        }
      }
      return found;
    };
    std::set<std::string> expected = paths();
    // Begins from what was there after arranging and adds the declared paths. As the sets must be
    // equal, a missing path fails the test as much as an extra one.
    for (const std::string& made : c.made) expected.insert(expand(made));
    const HostRun run = Sync();
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_THAT(run.err, HasSubstr("tarnova-host: " + expand(c.said)));
    EXPECT_EQ(paths(), expected);
  }
  cwd_.clear();
}

// Gives whole command lines to the program and compares how standard error begins. It then checks
// that --json reports such mistakes as an object too, and that values at the limits named in the
// messages are accepted.
TEST_F(UxTest, CommandLineMistakesAreNamed) {
  struct Case {
    std::vector<std::string> args;
    int status;
    // Where the text ends in "\n" the message must end there; where it does not, more may follow,
    // such as a further hint.
    std::string err;  // the start of stderr
  };
  const std::string takes_options = "sync takes options only (quote a value that holds spaces)\n";
  // Where a command line holds two mistakes, the expected one shows which comes first: "sync stray
  // --devcie" is about the stray argument, while "sync --devcie d.ipd" is about the option and not
  // about the missing --device.
  const Case cases[] = {
      {{"snyc"}, 2, "tarnova-host: unknown command 'snyc'; did you mean 'sync'?\n"},
      {{"devcie", "x.ipd"}, 2, "tarnova-host: unknown command 'devcie'; did you mean 'device'?\n"},
      {{"frobnicate"},
       2,
       "tarnova-host: unknown command 'frobnicate'; the commands are sync, check, info, "
       "configure, device, backups, restore\n"},
      {{"backup"}, 2, "tarnova-host: unknown command 'backup'; did you mean 'backups'?\n"},
      {{"sync", "--device", "d.ipd", "--frobnicate"},
       2,
       "tarnova-host: unknown option '--frobnicate'\n"},
      // The unknown option is named, not the required one it was meant to be.
      {{"sync", "--devcie", "d.ipd"},
       2,
       "tarnova-host: unknown option '--devcie'; did you mean '--device'?\n"},
      {{"sync", "--device", "d.ipd", "--jsno=1"},
       2,
       "tarnova-host: unknown option '--jsno'; did you mean '--json'?\n"},
      {{"sync", "-devcie", "d.ipd"},
       2,
       "tarnova-host: unknown option '-devcie'; did you mean '--device'?"},
      // Short ones: the other case, and the long options of that letter.
      {{"-v"}, 2, "tarnova-host: unknown option '-v'; did you mean '-V'"},
      {{"sync", "-d", "d.ipd"},
       2,
       "tarnova-host: unknown option '-d'; did you mean '--documents', '--device' or "
       "'--dry-run'?\n"},
      // Before the command, the options of the commands, with their command.
      {{"--devcie", "d.ipd"},
       2,
       "tarnova-host: unknown option '--devcie'; did you mean 'sync --device'"},
      {{"sync", "stray", "--devcie", "d.ipd"},
       2,
       "tarnova-host: unexpected argument 'stray'; " + takes_options},
      {{"sync", "--device", "d.ipd", "--window", "Tarnova", "Plus"},
       2,
       "tarnova-host: unexpected argument 'Plus'; " + takes_options},
      {{"device", "a.ipd", "b.ipd"},
       2,
       "tarnova-host: unexpected argument 'b.ipd'; device takes one argument, FILE (quote a value "
       "that holds spaces)\n"},
      {{"sync"}, 2, "tarnova-host: --device is required"},
      {{"sync", "--device", "d.ipd", "--keep-backups", "abc"},
       2,
       "tarnova-host: --keep-backups: 'abc' is not a whole number from 0 to 1000 (the number of "
       "backups to keep, 0 for none)\n"},
      {{"sync", "--device", "d.ipd", "--keep-backups", "1001"},
       2,
       "tarnova-host: --keep-backups: '1001' is not a whole number from 0 to 1000"},
      {{"sync", "--device", "d.ipd", "--wait", "1m"},
       2,
       "tarnova-host: --wait: '1m' is not a number of seconds from 0 to 3600 (such as 30 or 2.5, "
       "without a unit)\n"},
      {{"sync", "--device", "d.ipd", "--wait", "3600.5"},
       2,
       "tarnova-host: --wait: '3600.5' is not a number of seconds"},
      {{"sync", "--device", "d.ipd", "--log", "x"},
       2,
       "tarnova-host: --log requires --dry-run: it names where a dry run writes the log it would "
       "write\n"},
      {{"device", "d.ipd", "--format", "csv"},
       2,
       "tarnova-host: --format requires --books: it chooses how the books are listed\n"},
      {{"sync", "--device", "d.ipd", "--json", "--trace", "-"},
       2,
       "tarnova-host: only one of --json, --trace -, --boxes - and a dry run's log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Host() is used rather than Sync() because the arguments must reach the program as they are,
    // without the fixture's own options for a working sync.
    const HostRun run = Host(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_THAT(run.err, StartsWith(c.err));
  }
  // A script that asked for JSON gets its object even then.
  const HostRun json = Host({"sync", "--json", "--registry", registry_});
  EXPECT_EQ(json.status, 2);
  EXPECT_EQ(Json(json)["outcome"], "not run");
  EXPECT_EQ(Json(json)["exit_status"], 2);
  // The reason is the message without its "tarnova-host: " prefix and without a line end, so the
  // two outputs can be compared word for word.
  EXPECT_EQ(Json(json)["reason"], "--device is required");
  const HostRun unknown = Host({"sync", "--json", "--devcie", "d.ipd"});
  EXPECT_EQ(Json(unknown)["reason"], "unknown option '--devcie'; did you mean '--device'?");
  // Values of the forms the messages name are taken.
  for (const std::vector<std::string>& values : std::vector<std::vector<std::string>>{
           {"--wait", "2.5", "--keep-backups", "0"}, {"--wait", "0", "--keep-backups", "1000"}}) {
    // The pairs take in both ends of --keep-backups, 0 and 1000, next to the 1001 refused above,
    // and a --wait with a fraction as well as one of 0.
    EXPECT_EQ(Sync(values).status, 0) << ::testing::PrintToString(values);
  }

  const HostRun version = Host({"-V"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tarnova-host 5.0.1\n");
  const HostRun help = Host({"sync", "--help"});
  EXPECT_EQ(help.status, 0);
  // The exit statuses are part of the help, so a script's author can find what 3 means without
  // running into it.
  EXPECT_THAT(help.out, HasSubstr("3 skipped at one of the run's checks"));
  // An option that needs another says so once, in its own words.
  for (const char* command : {"sync", "device"}) {
    EXPECT_THAT(Host({command, "--help"}).out, Not(HasSubstr("Needs:"))) << command;
  }
}

// Runs the program without root's power to read any file, as a user is run; ends it with 125
// where that power cannot be given up.
void AsAUser() {
  // A user other than root lacks these capabilities already, and could not drop them either, since
  // that needs a privilege of its own.
  if (geteuid() != 0) return;
  // Both have to go: the first lets a process pass over read and write permissions, the second
  // over read permissions alone, so either one left would still open the files.
  for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
    // The bounding set limits what root gains at the next exec, so this must happen in the child
    // before it starts the program; the calling process keeps its power. `_exit` leaves without
    // running the exit handlers copied from the test.
    if (prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) _exit(125);
  }
}

// Takes all permissions from one input at a time and runs the program as a user. Then the device
// file is made impossible to write, which needs both the file and its folder closed. In each case
// the exit status is 2 and standard error is a single message.
TEST_F(UxTest, AFileThatCannotBeReadOrWrittenIsNamedOnceAndNothingIsWritten) {
  struct Case {
    const char* label;
    // A pointer to the fixture's member rather than a path, so the path is looked up after
    // StartAfresh() and the same member serves to close the file and to open it again.
    std::string UxTest::*file;
    std::string said;  // on stderr
  };
  const Case cases[] = {
      {"device", &UxTest::device_, "@device.ipd: cannot be read: Permission denied\n"},
      {"collection", &UxTest::cdb_,
       "the collection @Documents/Tarnova/TarnovaMain.cdb cannot be read: Permission denied\n"},
      {"registry", &UxTest::registry_, "@registry.reg: cannot be read: Permission denied\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    StartAfresh();
    WriteBytes(device_, DeviceWithRecords(2));
    // Kept from before the permissions go, as the test itself may be unable to read the file while
    // they are gone.
    const std::string device = ReadBytes(device_);
    fs::permissions(this->*c.file, fs::perms::none);
    in_child_ = AsAUser;
    const HostRun run = Sync({"--json"});
    // Taken back at once so that later runs are not affected, also when the test is skipped on the
    // next line.
    in_child_ = nullptr;
    // 125 is the status AsAUser() ends with. Skipping returns from the whole test, so the part
    // after the loop can count on the power having been given up.
    if (run.status == 125) GTEST_SKIP() << "root's power to read every file cannot be given up";
    EXPECT_EQ(run.status, 2) << run.err;
    std::string said = c.said;
    said.replace(said.find('@'), 1, dir_ + "/");
    EXPECT_EQ(run.err, "tarnova-host: " + said);
    EXPECT_EQ(Json(run)["exit_status"], 2);
    EXPECT_EQ(Json(run)["outcome"], "not run");
    // Stopped before the add-in was called: no box, no log, no file changed.
    EXPECT_THAT(Boxes(), IsEmpty());
    EXPECT_FALSE(fs::exists(data_ + "/synclog.txt"));
    // The comparisons below read the files again, which a test run by an ordinary user could not
    // do before this.
    fs::permissions(this->*c.file, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ReadBytes(device_), device);
    EXPECT_EQ(ReadBytes(cdb_), ReadBytes(kFixtures + "/host/TarnovaMain.cdb"));
  }

  // A device file that can be neither replaced nor rewritten where it is: its folder is named,
  // not the name of the file that tried it.
  StartAfresh();
  WriteBytes(device_, DeviceWithRecords(2));
  // Read-only stops rewriting the file in place. Closing the folder as well stops the other way,
  // making a new file and renaming it over the old one.
  fs::permissions(device_, fs::perms::owner_read);
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  in_child_ = AsAUser;
  const HostRun run = Sync({"--json"});
  in_child_ = nullptr;
  // Restored before the first check, so that whatever the checks find, the scratch folder can be
  // emptied again.
  fs::permissions(dir_, fs::perms::owner_all);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "tarnova-host: the device file " + device_ +
                         " cannot be written: Permission denied (no new file can be made in " +
                         dir_ + ")\n");
}

TEST_F(UxTest, ALockedFolderIsNamedWhole) {
  cwd_ = dir_;
  const int held = open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
  // The test plays the other sync by holding the lock on the folder. The program opens the folder
  // for itself, so its own request conflicts with this one although it is started from here.
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  // Relative names, read from the scratch folder, would give a message with no useful place in it;
  // the text expected below has the full path. With --wait 0 the run gives up at once instead of
  // waiting for a lock that the test holds until it returns.
  const HostRun run = Host({"sync", "--registry", "registry.reg", "--documents", "Documents",
                            "--device", "device.ipd", "--create-device", "--wait", "0"});
  close(held);
  cwd_.clear();
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "tarnova-host: another sync of this collection or device is running (" + dir_ +
                         " is locked); try again when it has finished, or wait longer with "
                         "--wait SECONDS\n");
}

TEST_F(UxTest, WithoutHomeTheMessageSaysWhatToSet) {
  // The two XDG variables have to go along with HOME, because either can supply a default without
  // it: XDG_CONFIG_HOME leads to a registry file and XDG_DOCUMENTS_DIR to a documents folder.
  const std::vector<std::pair<std::string, std::string>> no_home = {
      {"HOME", ""}, {"XDG_CONFIG_HOME", ""}, {"XDG_DOCUMENTS_DIR", ""}};
  const std::string no_registry =
      "HOME is not set, so there is no default registry file ($HOME/.config/tarnova-host/"
      "registry.reg); set HOME, or give the registry file with --registry FILE";
  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  const Case cases[] = {
      {{"sync", "--device", device_, "--json"}, no_registry},
      {{"info", "--settings"}, no_registry},
      {{"check", "--device", device_, "--json"}, no_registry},
      {{"backups", "--device", device_}, no_registry},
      {{"restore", "--device", device_}, no_registry},
      {{"sync", "--registry", registry_, "--device", device_, "--json"},
       "The documents folder could not be determined: HOME is not set; set HOME, or give the "
       "documents folder with --documents DIR"},
  };
  // The device file exists, so a run cannot stop over that instead of over HOME.
  WriteBytes(device_, DeviceWithRecords(2));
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const HostRun run = Host(c.args, no_home);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "tarnova-host: " + c.said + "\n");
    // Looks at the last argument alone, so a case that asks for JSON must put --json at the end to
    // have its reason checked.
    if (c.args.back() == "--json") {
      EXPECT_EQ(Json(run)["reason"], c.said);
    }
  }
  // Given what it would have found there, the run needs no HOME.
  EXPECT_EQ(Host(SyncArgs(), no_home).status, 0);
}

TEST_F(UxTest, TraceAndBoxesGoToStandardOutputAsDash) {
  const HostRun boxes =
      Host({"sync", "--registry", registry_, "--documents", documents_, "--device", device_,
            "--create-device", "--boxes", "-", "--window", "Tarnova Plus"});
  // An open window titled "Tarnova Plus" makes the run skip with a message box. Parsing the whole
  // output as one value also shows that exactly one box was printed, with nothing around it.
  EXPECT_EQ(boxes.status, 3);
  EXPECT_EQ(nlohmann::json::parse(boxes.out)["title"], "Tarnova Database Locked");
  const HostRun trace = Host({"sync", "--registry", registry_, "--documents", documents_,
                              "--device", device_, "--create-device", "--trace", "-"});
  EXPECT_EQ(trace.status, 0);
  const std::vector<std::string> calls = Lines(trace.out);
  ASSERT_FALSE(calls.empty());
  // Every line must parse by itself, so a summary or a progress line mixed into standard output
  // would fail here.
  for (const std::string& call : calls) EXPECT_TRUE(nlohmann::json::parse(call).contains("call"));
  // The dash must not have been taken for a file name, which would leave a file called "-" in the
  // working folder.
  EXPECT_FALSE(fs::exists("-"));
}

// Runs a sync on a pseudo-terminal and returns what it drew there.
std::string OnATerminal(UxTest& t, const std::string& term) {
  int master = -1;
  // The child gets the new terminal as its standard input, output and error, and the parent reads
  // what is drawn from the master side. Host() would give the program no terminal, and so no bar.
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    setenv("TERM", term.c_str(), 1);
    // The function is called twice in one test without a fresh start. --rebuild makes the second
    // run transfer the books again, where it would otherwise have nothing to show.
    std::vector<std::string> args = t.SyncArgs({"--rebuild"});
    // execv takes pointers to char that are not const but does not change the strings. The others
    // point into `args`, which must stay as it is until the call.
    std::vector<char*> argv{const_cast<char*>(TARNOVA_HOST)};
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(TARNOVA_HOST, argv.data());
    // Reached only if the program could not be started. Without it the child would go on as a
    // second copy of the test.
    _exit(127);
  }
  std::string seen;
  char buffer[4096];
  // On Linux a read from the master fails once the program has closed its side, so an error is the
  // normal end here, just as 0 would be.
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) seen.append(buffer, n);
  // Waiting comes after the reading: a program that fills the terminal's buffer stops until
  // someone reads, and waiting first could then last for ever.
  waitpid(pid, nullptr, 0);
  close(master);
  return seen;
}

TEST_F(UxTest, TheProgressBarOnlyOnATerminalThatCanShowIt) {
  // The sequence "\x1b[K" clears the rest of the line, which a bar redrawn in place needs. A
  // terminal of type "dumb" cannot do that, so it gets plain text with a count, "[3/3]", instead.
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
  // Checks the other half of the same rule: a file that did not exist before the run has no
  // earlier content, so creating it makes no backup.
  EXPECT_THAT(Backups(device_), IsEmpty());

  struct Case {
    std::vector<std::string> extra;
    size_t kept;  // device backups after the run
  };
  // The runs build on each other, so their order matters. By default the count grows to 5 and
  // stays there as the oldest goes. Keeping 2 cuts it to 2; keeping 0 makes no backup but leaves
  // the 2 that are there.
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
    // Forces a transfer, so the device file is rewritten in each run although nothing has changed
    // since the last.
    extra.push_back("--rebuild");
    const HostRun run = Sync(extra);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> kept = Backups(device_);
    EXPECT_EQ(kept.size(), c.kept);
    if (c.extra != std::vector<std::string>{"--keep-backups", "0"}) {
      // The newest holds the device as it was before this run.
      const std::string newest = run.err.substr(run.err.find("backup of the old file: ") + 24);
      // The 24 skipped characters are the length of "backup of the old file: ", and the path runs
      // to the end of that line. The path in the message is used because it says which of the kept
      // files this run made.
      EXPECT_EQ(ReadBytes(newest.substr(0, newest.find('\n'))), device);
    } else {
      EXPECT_THAT(run.err, Not(HasSubstr("backup")));
    }
  }
  // The rebuilds cleared no marks, so the collection was not rewritten and kept no more copies.
  EXPECT_EQ(Backups(cdb_).size(), 1u);
}

// Arranges that the old device file is too large to copy under a limit on file size while the new
// one fits. The sync must then stop before changing anything, and with --keep-backups 0 the same
// sync must go through.
TEST_F(UxTest, ABackupThatCannotBeMadeStopsTheChange) {
  // A device file on another file system than the name it is given by can only be kept as a
  // copy, and the old device is larger than any file the program may write; the new one is not.
  struct stat here {
  }, there{};
  // Held in an optional so that a failure to make the folder can be caught, while the folder made
  // outlives the try block and lasts to the end of the test.
  std::optional<ScratchFolder> shm;
  try {
    shm.emplace("tarnova_ux_test", "/dev/shm");
  } catch (const std::runtime_error&) {
    GTEST_SKIP() << "no /dev/shm to hold the device";
  }
  const std::string elsewhere = shm->path();
  ASSERT_EQ(stat(dir_.c_str(), &here), 0);
  ASSERT_EQ(stat(elsewhere.c_str(), &there), 0);
  // On one file system the old file could be kept by giving it a second name, which writes no data
  // and so would not meet the size limit.
  if (here.st_dev == there.st_dev) GTEST_SKIP() << "/dev/shm is on the test's file system";

  const std::string device = DeviceWithRecords(300);
  WriteBytes(elsewhere + "/device.ipd", device);
  // The device is given by a link in the scratch folder while its bytes lie in the other file
  // system. The backup belongs beside the link, so making it takes a real copy.
  fs::create_symlink(elsewhere + "/device.ipd", device_);
  // Half the size of the 300-record file is too little for its copy but ample for a file of 3
  // records. The limit also holds for the second run, which succeeds because it makes no copy.
  file_size_limit_ = device.size() / 2;
  const std::vector<std::string> sync = {"sync",     "--registry", registry_, "--documents",
                                         documents_, "--device",   device_};
  const HostRun run = Host(sync);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_THAT(run.err, HasSubstr("the backup " + device_ + "."));
  EXPECT_THAT(run.err, HasSubstr(".bak could not be written (--keep-backups 0 syncs without one)"));
  EXPECT_EQ(ReadBytes(device_), device);
  EXPECT_EQ(ReadBytes(cdb_), ReadBytes(kFixtures + "/host/TarnovaMain.cdb"));
  // An incomplete copy must be removed again; left behind, it would look like a usable backup.
  EXPECT_THAT(Backups(device_), IsEmpty());

  std::vector<std::string> without_backups = sync;
  without_backups.insert(without_backups.end(), {"--keep-backups", "0"});
  const HostRun without = Host(without_backups);
  EXPECT_EQ(without.status, 0) << without.err;
  EXPECT_EQ(ReadIpdFile(HostFiles(), device_)->databases[0].records.size(), 3u);
  // The new content went into the file the link points to. Replacing the name itself would have
  // left an ordinary file here.
  EXPECT_TRUE(fs::is_symlink(device_));
}

// Tells a second name from a copy by inode numbers: the old file's number is noted before the
// rebuild and looked for afterwards under the backup's name.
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
  // The numbers can be compared because the old file still exists as the backup, so its inode
  // cannot have been given to the new file.
  EXPECT_NE(now.st_ino, before.st_ino);
  // A count of 1 means that the backup is the old file's sole remaining name, so later writes to
  // the device file cannot reach it.
  EXPECT_EQ(backup.st_nlink, 1u);
  EXPECT_EQ(ReadBytes(kept[0]), old_device);
}

TEST_F(UxTest, RebuildSendsEverythingAndTheLogSaysItWasForced) {
  ASSERT_EQ(Sync().status, 0);
  // 5 books against the 3 in the collection, with the marks cleared by the first sync, is a state
  // in which an ordinary run has nothing to sync. Any transfer is therefore due to --rebuild.
  WriteBytes(device_, DeviceWithRecords(5));
  const HostRun run = Sync({"--rebuild", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("synced 3 records (forced by --rebuild)"));
  EXPECT_EQ(Json(run)["forced"], true);
  // The log must show the count of marked books, 0, and then the forced reason before the
  // transfer, so that a reader does not look for a change that was not there.
  EXPECT_THAT(Log(),
              HasSubstr("\r\nPC modified count (TarnovaMain) = 0\r\n"
                        "Rebuild requested - need to sync\r\n\r\nStarting data transfer..."));
  const std::optional<IpdFile> device = ReadIpdFile(HostFiles(), device_);
  ASSERT_TRUE(device);
  // The handheld ends with the collection's 3 books, not with those added to the 5 it held: the
  // database is replaced.
  EXPECT_EQ(device->databases[0].records.size(), 3u);
}

// Takes the dry run's log in three ways, from standard output, from a file and from the JSON. Then
// the real sync is made from the same state, and its log is compared with them.
TEST_F(UxTest, ADryRunChangesNoFileAndShowsTheLogItWouldWrite) {
  WriteBytes(device_, DeviceWithRecords(2));
  const auto before = Tree(dir_);
  const HostRun dry = Sync({"--dry-run"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  // The trace and the boxes, which it was asked for, are its only files.
  EXPECT_EQ(Tree(dir_).size(), before.size() + 2);
  fs::remove(trace_);
  fs::remove(boxes_);
  // Once the two requested files are gone, bytes and times must be as before, the data folder's
  // included.
  EXPECT_EQ(Tree(dir_), before);
  EXPECT_THAT(dry.err, HasSubstr("tarnova-host: dry run: would sync 3 records\n"
                                 "tarnova-host:   records to send: 3, to delete from the PC: 1, "
                                 "marks to clear: 2\n"));
  EXPECT_THAT(dry.err, HasSubstr("sync log: not written (it would be " + data_ + "/synclog.txt)"));

  const HostRun json = Sync({"--dry-run", "--json"});
  const HostRun to_file = Sync({"--dry-run", "--log", dir_ + "/would.txt"});
  EXPECT_EQ(to_file.status, 0) << to_file.err;
  // The last two dry runs wrote the trace and the boxes again; without them would.txt is the one
  // file more than at the start.
  fs::remove(trace_);
  fs::remove(boxes_);
  EXPECT_EQ(Tree(dir_).size(), before.size() + 1);
  // The log a real run writes is the one shown.
  ASSERT_EQ(Sync().status, 0);
  // The dates are left out on both sides, as they alone may differ between the dry run and the
  // real one.
  EXPECT_EQ(Undated(dry.out), Undated(Log()));
  EXPECT_EQ(Undated(ReadBytes(dir_ + "/would.txt")), Undated(Log()));
  const nlohmann::json summary = Json(json);
  std::string lines;
  for (const std::string& line : summary["dry_run_log"].get<std::vector<std::string>>()) {
    // The JSON holds the lines without their ends, and Undated() splits at "\r\n", so the ends are
    // put back to make the text a log again.
    lines += line + "\r\n";
  }
  EXPECT_EQ(Undated(lines), Undated(Log()));
  // A dry run uses the same member name as a real one, with the number that would be sent.
  EXPECT_EQ(summary["records_sent"], 3);

  // Not even the data folder is made.
  fs::remove_all(data_);
  const HostRun none = Sync({"--dry-run"});
  // Without the data folder there is no collection, so the dry run ends as skipped, and a real
  // run's folder and log must not appear.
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
  // Every line must name where its value comes from. The data folder is shown without a '/' added,
  // since a run would use the value as written; the warning about it is checked separately.
  for (const std::string& line :
       {"install_type  \"BB\"  (REG_SZ, from " + key + " in " + registry_ + ")",
        "data_path     \"" + dir_ + "/Books\"  (REG_SZ, from " + key + " in " + registry_ + ")",
        "documents     " + documents_ + "  (from --documents)",
        "data folder   " + dir_ + "/Books  (data_path)"}) {
    EXPECT_THAT(lines, ::testing::Contains(line));
  }
  EXPECT_THAT(lines, ::testing::Contains(StartsWith("warning: data_path \"" + dir_ +
                                                    "/Books\" does not end with '/'")));

  // With XDG_CONFIG_HOME set to the scratch folder, the default registry file would be in
  // tarnova-host/ there, which does not exist. That is no mistake: the defaults are shown and the
  // status is 0.
  const HostRun defaults =
      Host({"info", "--settings"}, {{"XDG_CONFIG_HOME", dir_}, {"XDG_DOCUMENTS_DIR", documents_}});
  EXPECT_EQ(defaults.status, 0);
  EXPECT_THAT(defaults.out, HasSubstr("install_type  \"na\"  (default: there is no registry file " +
                                      dir_ + "/tarnova-host/registry.reg)"));
  EXPECT_THAT(defaults.out, HasSubstr("(from $XDG_DOCUMENTS_DIR)"));
  // A registry file named on the command line is different: if it is missing, the command fails
  // with 2 instead of falling back on the defaults.
  EXPECT_EQ(Host({"info", "--registry", dir_ + "/none.reg"}).status, 2);
}

}  // namespace
}  // namespace tarnova::cli
