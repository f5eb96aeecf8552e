// The sync run driven through DIDiviTarnova::Process with the fake System and the fake device.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/module_state.h"
#include "extension/didivi_tarnova.h"
#include "support/cdb_text.h"
#include "support/fake_device.h"
#include "support/fake_system.h"

namespace tarnova {
namespace {

using testing::CdbHeader;
using testing::CdbLine;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FakeDevice;
using testing::FakeSystem;
using testing::FaultySystem;
using testing::FileOp;
using ::testing::HasSubstr;
using ::testing::Not;

// The paths are joined without adding a separator, so kData has to end in a backslash. The
// expected log lines use the same form, as "PC DataPath = " followed by kData shows.
const std::string kKey = "Software\\Ostrowickware\\Tarnova";
const std::string kData = "C:\\Users\\Ann\\Documents\\Tarnova\\";
const std::string kCdb = kData + "TarnovaMain.cdb";
const std::string kLog = kData + "synclog.txt";
// The time text the tests expect from the fake system. It stands both in the line at the start of
// a run and in the "Finished data transfer" line, so the fake's clock must give the same time at
// both points.
const std::string kDate = "Mar 05, 2009 - 14:07:09";

// Cuts at "\r\n" only and drops the line end. Text left after the last line end is kept with a
// marker, so a log whose last line was not ended differs from the expected lines: "a\r\n\r\nb"
// gives "a", "" and "b<no line end>". An empty text gives no lines, and a final "\r\n" adds no
// empty one.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start) + "<no line end>");
  return lines;
}

// Runs the extension over a FaultySystem that wraps the FakeSystem: a test arranges files and
// failures beforehand, calls Run, then reads the log, boxes and files from the FakeSystem
// underneath. The constructor sets install type "BB" and adds the data folder, but no PC file, so
// a run goes past the install type check and then depends on WriteCdb. Tests with a table of cases
// build their own objects for each case, because files, registry values and module state would
// carry over from one case to the next.
class SyncRunTest : public ::testing::Test {
 protected:
  SyncRunTest() {
    system_.SetRegistryString(kKey, "install_type", "BB");
    system_.AddFolder(kData);
  }

  // The header gets the number of lines, records marked deleted included, as in a file that still
  // waits for its write-back. The lines come without their line end, which is added here.
  void WriteCdb(const std::vector<std::string>& lines) {
    std::string content = CdbHeader(static_cast<int>(lines.size()));
    for (const std::string& line : lines) content += line + "\r\n";
    system_.AddFile(kCdb, content);
  }

  // Passes no options, so no rebuild is asked for. Calls within one test share the device, the
  // files and the module state, so a second Run starts from what the first one left.
  RunResult Run() { return extension_.Process(device_.utility(), device_.access()); }

  // A log that was never created reads as no lines, so a comparison with expected lines fails in
  // the ordinary way instead of reading an empty optional.
  std::vector<std::string> LogLines(const std::string& path = kLog) const {
    return SplitLines(system_.FileContent(path).value_or(""));
  }

  // The header lines every run that opens the log begins with.
  std::vector<std::string> Start(const std::string& data = kData) const {
    // Seven lines; a run that stops at the install type adds one more, which gives the eight lines
    // other tests count. The database path is named here before the file is looked for, so its
    // presence in the log does not mean that the file exists.
    return {"DLL Path = C:\\Programs\\Sync",  "DLL Version = 5.0.1",
            "PC DataPath = " + data,          "PC Database = " + data + "TarnovaMain.cdb",
            "Last sync attempt at: " + kDate, "Set pRimUtil complete",
            "Set progress dialog info..."};
  }

  static std::vector<std::string> Concat(std::vector<std::string> a,
                                         const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  // The order of these members matters: faulty_ holds a pointer to system_, and extension_ is
  // built from state_ and faulty_. Members are built in the order of declaration and destroyed in
  // reverse, so the extension goes before the objects it was given.
  FakeSystem system_;
  FaultySystem faulty_{&system_};
  FakeDevice device_;
  DIDiviCommon state_;
  DIDiviTarnova extension_{state_, faulty_};
};

// The device holds 5 records and the PC 4, so the counts alone ask for no sync; the two marks do.
// The modified count of 2 takes in both the changed record (0x0004) and the deleted one (0x0002).
// Three records are sent, the fourth being deleted from the PC, and one mark is cleared, that of
// record 2.
TEST_F(SyncRunTest, FullSyncFromMarkedCollection) {
  device_.AddDatabase("Address Book", 2);
  const size_t tarnova = device_.AddDatabase("Tarnova", 5);
  WriteCdb({CdbLine("1", "0x0000", "Beta", "The \"\"Beta\"\" Book", "Ann~Bob~"),
            CdbLine("2", "0x0004", "alpha", "Alpha, First"),
            CdbLine("3", "0x0002", "Gamma", "Gone"),
            CdbLine("4", "0x0000", "Delta", "Delta~Tilde")});

  const RunResult result = Run();

  EXPECT_EQ(result.outcome, RunOutcome::kSynced);
  EXPECT_TRUE(result.succeeded());
  EXPECT_FALSE(result.pc_write_failure.has_value());
  // The counts of the log's lines, for a host's own account.
  EXPECT_EQ(result.records_sent, 3);
  EXPECT_EQ(result.deleted_from_pc, 1);
  EXPECT_EQ(result.marks_cleared, 1);
  EXPECT_FALSE(result.forced);
  EXPECT_THAT(LogLines(), ElementsAreArray(Concat(
                              Start(), {"Install Type = BB",
                                        "Found DB: " + kCdb,
                                        "About to load CDB data...",
                                        "Total PC rec count = 4",
                                        "# Tables = 2",
                                        "Ready to iterate device table list...",
                                        "2.0 Found table: Address Book",
                                        "2.0 Found table: Tarnova",
                                        "2.1 Found desired table: Tarnova",
                                        "2.2 Set oMyTable to: Tarnova",
                                        "Finished reading device table list...",
                                        "Device record count = 5",
                                        "PC record count (TarnovaMain) = 4",
                                        "PC modified count (TarnovaMain) = 2",
                                        "PC modified count > 0 - need to sync",
                                        "",
                                        "Starting data transfer...",
                                        "",
                                        "Clearing existing device data...",
                                        "     Found 3 records",
                                        "     Transfer complete",
                                        "     Deleted 1 records from PC: TarnovaMain",
                                        "     Cleared status in 1 records on PC: TarnovaMain",
                                        "",
                                        "Finished data transfer ( " + kDate + " )"})));

  // The device was emptied and holds the live records in key order.
  const auto& records = device_.database(tarnova).records;
  // An ASSERT, since the lines below index the records and would read past the end if fewer had
  // arrived.
  ASSERT_EQ(records.size(), 3u);
  // Key order ignores case: by byte value "Beta" would come before "alpha", as 'B' is below 'a'.
  const char* keys[] = {"alpha", "Beta", "Delta"};
  for (size_t r = 0; r < records.size(); ++r) {
    ASSERT_EQ(records[r].size(), 32u);
    // Text reaches the device with a closing NUL that counts as part of the data. It is added as a
    // character, because a NUL inside a literal would end the string when converted from a char
    // pointer.
    EXPECT_EQ(records[r][1].data, std::string(keys[r]) + '\0');
  }
  // The doubled quotes of the CDB text arrive as single ones, and the list "Ann~Bob~" is split at
  // its tildes into two fields of the record.
  EXPECT_EQ(records[1][2].data, std::string("The \"Beta\" Book") + '\0');
  EXPECT_EQ(records[1][4].data, std::string("Ann") + '\0');
  EXPECT_EQ(records[1][5].data, std::string("Bob") + '\0');
  // The other database keeps its two records: clearing touches the chosen database only.
  EXPECT_EQ(device_.database(0).records.size(), 2u);

  // The PC file lost the deleted record and its marks, and lists the records in key order.
  EXPECT_EQ(system_.FileContent(kCdb),
            CdbHeader(3) + CdbLine("2", "0x0000", "alpha", "Alpha, First") + "\r\n" +
                CdbLine("1", "0x0000", "Beta", "The \"\"Beta\"\" Book", "Ann~Bob~") + "\r\n" +
                CdbLine("4", "0x0000", "Delta", "Delta~Tilde") + "\r\n");
  EXPECT_TRUE(system_.Temporaries().empty());
  EXPECT_TRUE(system_.boxes().empty());
  // The module state outlives the run, so the run itself has to let go of the PC data and close
  // the log.
  EXPECT_EQ(state_.PcDataSource, nullptr);
  EXPECT_FALSE(state_.Log.is_open());

  // A second run finds nothing to do, and its log holds its own lines only.
  const RunResult second = Run();
  // After the first run both sides hold 3 records and no mark is left, so neither the counts nor
  // the marks call for a sync.
  EXPECT_EQ(second.outcome, RunOutcome::kNothingToSync);
  const std::vector<std::string> log = LogLines();
  EXPECT_EQ(log.front(), "DLL Path = C:\\Programs\\Sync");
  EXPECT_EQ(log.back(), "PC modified count (TarnovaMain) = 0");
  // The version line is written once per run. Finding it once after two runs shows that the second
  // run replaced the log and did not append to it.
  EXPECT_EQ(std::count(log.begin(), log.end(), "DLL Version = 5.0.1"), 1);
}

// The install type is compared exactly: neither another case nor a trailing blank passes for "BB".
// A value that is absent from an existing key is logged as empty, while an absent key is logged as
// "na". Each of these ends the run early, yet counts as a success.
TEST_F(SyncRunTest, InstallTypeSkipsLeaveEightLines) {
  struct Case {
    const char* name;
    std::optional<std::string> value;  // nullopt: the key without the value
    bool key = true;
    std::string shown;
  };
  const Case cases[] = {
      {"lower case", "bb", true, "bb"},
      {"trailing blank", "BB ", true, "BB "},
      {"value missing", std::nullopt, true, ""},
      {"key missing", std::nullopt, false, "na"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    // Adds the key on its own, which is what tells "value missing" apart from "key missing". The
    // fixture's system could not serve here, as its constructor has already set the value.
    if (c.key) system.AddRegistryKey(kKey);
    if (c.value) system.SetRegistryString(kKey, "install_type", *c.value);
    system.AddFolder(kData);
    DIDiviCommon state;
    DIDiviTarnova extension(state, system);
    FakeDevice device;

    const RunResult result = extension.Process(device.utility(), device.access());

    EXPECT_EQ(result.outcome, RunOutcome::kInstallTypeSkipped);
    EXPECT_TRUE(result.succeeded());
    EXPECT_THAT(SplitLines(system.FileContent(kLog).value_or("")),
                ElementsAreArray(Concat(
                    Start(), {"Install type (" + c.shown + ") not Blackberry, skipping sync."})));
    // The PC file is not looked at.
    for (const std::string& event : system.timeline()) EXPECT_THAT(event, Not(HasSubstr(".cdb")));
  }
}

// The fixture adds the folder but no file. The exact list of host calls shows that the run had set
// its progress texts by then and had not yet asked the device for its databases.
TEST_F(SyncRunTest, MissingPcDatabaseSkips) {
  const RunResult result = Run();
  EXPECT_EQ(result.outcome, RunOutcome::kNoPcDatabase);
  EXPECT_THAT(LogLines(), ElementsAreArray(Concat(
                              Start(), {"Install Type = BB", "Could not find " + kCdb +
                                                                 " PC database, skipping sync."})));
  EXPECT_THAT(device_.calls(),
              ElementsAre("SetProgressText(200, Tarnova Synchronization)",
                          "SetProgressText(201, Start of data synchronization...)"));
}

// A box holds the run up until the user answers, so the log has to be closed, and thereby
// complete, before it appears. The skip still counts as a success: the user can close the
// companion and sync again.
TEST_F(SyncRunTest, CompanionWindowLocksTheFileAndClosesTheLogBeforeTheBox) {
  WriteCdb({CdbLine("1", "0x0004", "A")});
  system_.AddWindow("Tarnova Plus");

  const RunResult result = Run();

  EXPECT_EQ(result.outcome, RunOutcome::kCompanionRunning);
  EXPECT_TRUE(result.succeeded());
  EXPECT_THAT(LogLines(), ElementsAreArray(Concat(
                              Start(), {"Install Type = BB", "Found DB: " + kCdb,
                                        "PC companion running, data file locked, cannot sync"})));
  ASSERT_EQ(system_.boxes().size(), 1u);
  EXPECT_EQ(system_.boxes()[0].title, "Tarnova Database Locked");
  EXPECT_EQ(system_.boxes()[0].text,
            "Database already open. Please close the Tarnova PC companion software and try "
            "again");
  EXPECT_EQ(system_.boxes()[0].icon, BoxIcon::kNone);
  // The timeline lists the fake's events in the order they happened, so comparing two positions in
  // it compares times. The content of the log alone could not show whether it was closed before or
  // after the box.
  const auto& timeline = system_.timeline();
  const auto closed = std::find(timeline.begin(), timeline.end(), "close " + kLog);
  const auto box = std::find(timeline.begin(), timeline.end(), "box Tarnova Database Locked");
  ASSERT_NE(closed, timeline.end());
  EXPECT_LT(closed, box);
  // The log says "Found DB", but the check for the companion's window comes before the file is
  // opened for reading.
  for (const std::string& event : timeline) EXPECT_NE(event, "open-read " + kCdb);
}

// A path of three characters, "C:\\", is refused in favour of the default folder, and one of four,
// "D:\\x", is taken. No backslash is added to it, so the log's name joins straight onto the
// folder's: "D:\\x" gives "D:\\xsynclog.txt".
TEST_F(SyncRunTest, DataFolderFromTheRegistry) {
  struct Case {
    std::string data_path;
    std::string used;
    std::string log;
  };
  const Case cases[] = {
      {"C:\\", kData, kLog},                   // too short: the default folder
      {"D:\\x", "D:\\x", "D:\\xsynclog.txt"},  // used unchanged
      {"E:\\Books\\", "E:\\Books\\", "E:\\Books\\synclog.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data_path);
    FakeSystem system;
    system.SetRegistryString(kKey, "data_path", c.data_path);
    // A type other than "BB" ends the run right after the log's first lines. The folder is settled
    // by then, and no PC file or device database is needed.
    system.SetRegistryString(kKey, "install_type", "XX");
    system.AddFolder("C:\\");
    system.AddFolder("D:");
    system.AddFolder("E:");
    DIDiviCommon state;
    DIDiviTarnova extension(state, system);
    FakeDevice device;

    extension.Process(device.utility(), device.access());

    EXPECT_EQ(state.DataPath, c.used);
    const std::vector<std::string> log = SplitLines(system.FileContent(c.log).value_or(""));
    // The seven starting lines and the skip line. It has to hold before log[2] is read.
    ASSERT_EQ(log.size(), 8u);
    EXPECT_EQ(log[2], "PC DataPath = " + c.used);
  }
}

// The name must match in case as well, so "tarnova" is passed over. The walk stops at the first
// match: "Memos" after it, or a second "Tarnova", is not logged. The PC record carries no mark, so
// the sync in the matching cases comes from the empty device.
TEST_F(SyncRunTest, DatabaseWalk) {
  struct Case {
    const char* name;
    std::vector<std::string> databases;
    std::vector<std::string> lines;  // from "Ready to iterate..." on
    // Index of the database that should receive the record, in the order added; nullopt when none
    // matches and the run is to skip.
    std::optional<size_t> chosen;
  };
  const std::string missing =
      "Could not find device database, skipping sync. Make sure that the Blackberry "
      "application has been installed.";
  const Case cases[] = {
      {"lower case first",
       {"tarnova", "Tarnova", "Memos"},
       {"2.0 Found table: tarnova", "2.0 Found table: Tarnova", "2.1 Found desired table: Tarnova",
        "2.2 Set oMyTable to: Tarnova", "Finished reading device table list...",
        "Device record count = 0"},
       1},
      {"two named Tarnova",
       {"Tarnova", "Tarnova"},
       {"2.0 Found table: Tarnova", "2.1 Found desired table: Tarnova",
        "2.2 Set oMyTable to: Tarnova", "Finished reading device table list...",
        "Device record count = 0"},
       0},
      {"none",
       {"Memos", "Tasks"},
       {"2.0 Found table: Memos", "2.0 Found table: Tasks", "Finished reading device table list...",
        missing},
       std::nullopt},
      {"no databases", {}, {"Finished reading device table list...", missing}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    system.SetRegistryString(kKey, "install_type", "BB");
    system.AddFile(kCdb, CdbHeader(1) + CdbLine("1", "0x0000", "A") + "\r\n");
    FakeDevice device;
    for (const std::string& name : c.databases) device.AddDatabase(name);
    DIDiviCommon state;
    DIDiviTarnova extension(state, system);

    const RunResult result = extension.Process(device.utility(), device.access());

    std::vector<std::string> log = SplitLines(system.FileContent(kLog).value_or(""));
    const auto ready = std::find(log.begin(), log.end(), "Ready to iterate device table list...");
    ASSERT_NE(ready, log.end());
    std::vector<std::string> walk(ready + 1, log.end());
    // After a match the log goes on with the transfer, so only the part up to the expected length
    // is compared. The min keeps resize from padding a shorter log with empty lines. Without a
    // match nothing is cut, so the message about the missing database has to be the last line.
    if (c.chosen) {
      walk.resize(std::min(walk.size(), c.lines.size()));
      EXPECT_EQ(result.outcome, RunOutcome::kSynced);
      EXPECT_EQ(device.database(*c.chosen).records.size(), 1u);
      for (size_t i = 0; i < device.databases().size(); ++i) {
        if (i != *c.chosen) {
          EXPECT_TRUE(device.database(i).records.empty());
        }
      }
    } else {
      EXPECT_EQ(result.outcome, RunOutcome::kNoDeviceDatabase);
      EXPECT_EQ(state.PcDataSource, nullptr);
      EXPECT_FALSE(state.Log.is_open());
    }
    EXPECT_THAT(walk, ElementsAreArray(c.lines));
    // The line just before the walk gives the number of databases on the device, those that do not
    // match included.
    EXPECT_EQ(*(ready - 1), "# Tables = " + std::to_string(c.databases.size()));
  }
}

// The reasons are tried in a fixed order, and the log shows how far the run got: an empty device
// syncs at once, without logging the PC counts; then more records on the PC than on the device;
// then marks; last a rebuild the host asked for. A status of 0x0008 counts as modified, 0x0001
// does not. "forced" is set only when no earlier reason applied, so asking for a rebuild of an
// empty device leaves it false.
TEST_F(SyncRunTest, Decision) {
  struct Case {
    const char* name;
    int device_count;
    std::vector<std::string> statuses;
    bool syncs;
    std::vector<std::string> decision;  // the lines after "Device record count = ..."
    bool force = false;                 // a host asks for a rebuild
    bool forced = false;                // the sync happened only because it asked
  };
  const Case cases[] = {
      {"empty device", 0, {"0x0000", "0x0000"}, true, {"", "Starting data transfer..."}},
      {"empty device, rebuild asked for",
       0,
       {"0x0000", "0x0000"},
       true,
       {"", "Starting data transfer..."},
       true},
      {"more on the device, no marks, rebuild asked for",
       3,
       {"0x0000", "0x0001"},
       true,
       {"PC record count (TarnovaMain) = 2", "PC modified count (TarnovaMain) = 0",
        "Rebuild requested - need to sync", "", "Starting data transfer..."},
       true,
       true},
      {"fewer on the device",
       1,
       {"0x0000", "0x0000"},
       true,
       {"PC record count (TarnovaMain) = 2", "PC record count > Device record count - need to sync",
        "", "Starting data transfer..."}},
      {"same count, one changed",
       2,
       {"0x0000", "0x0008"},
       true,
       {"PC record count (TarnovaMain) = 2", "PC modified count (TarnovaMain) = 1",
        "PC modified count > 0 - need to sync", "", "Starting data transfer..."}},
      {"more on the device, no marks",
       3,
       {"0x0000", "0x0001"},
       false,
       {"PC record count (TarnovaMain) = 2", "PC modified count (TarnovaMain) = 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    system.SetRegistryString(kKey, "install_type", "BB");
    // Each case lists two statuses, to match this count. None of them is the deleted mark 0x0002,
    // so a sync sends both records.
    std::string cdb = CdbHeader(2);
    for (size_t i = 0; i < c.statuses.size(); ++i) {
      cdb += CdbLine(std::to_string(i + 1), c.statuses[i], "K" + std::to_string(i)) + "\r\n";
    }
    system.AddFile(kCdb, cdb);
    FakeDevice device;
    const size_t db = device.AddDatabase("Tarnova", static_cast<size_t>(c.device_count));
    DIDiviCommon state;
    DIDiviTarnova extension(state, system);

    RunOptions options;
    options.force_sync = c.force;
    const RunResult result = extension.Process(device.utility(), device.access(), options);

    EXPECT_EQ(result.outcome, c.syncs ? RunOutcome::kSynced : RunOutcome::kNothingToSync);
    EXPECT_EQ(result.forced, c.forced);
    EXPECT_EQ(result.records_sent, c.syncs ? 2 : 0);
    std::vector<std::string> log = SplitLines(system.FileContent(kLog).value_or(""));
    const auto count = std::find(log.begin(), log.end(),
                                 "Device record count = " + std::to_string(c.device_count));
    ASSERT_NE(count, log.end());
    std::vector<std::string> after(count + 1, log.end());
    // A run that syncs logs much more, so its log is cut to the length of the expected lines. For
    // a run that does not, one line more is kept if there is one: with two expected lines up to
    // three are compared, and anything logged after the decision makes the test fail.
    after.resize(std::min(after.size(), c.decision.size() + (c.syncs ? 0 : 1)));
    EXPECT_THAT(after, ElementsAreArray(c.decision));
    // Without a sync neither side may change: the device keeps its records, and the PC file stays
    // the same byte for byte.
    if (!c.syncs) {
      EXPECT_EQ(device.database(db).records.size(), static_cast<size_t>(c.device_count));
      EXPECT_EQ(system.FileContent(kCdb), cdb);
    }
  }
}

// The empty device makes the run sync, but the only record is neither deleted nor marked, so the
// commit has nothing to remove or clear. The file is then not written at all, not even with equal
// content: a rewrite would change the author field, and a temporary file would show in the
// timeline.
TEST_F(SyncRunTest, SyncWhoseCommitChangesNothingLeavesThePcFile) {
  device_.AddDatabase("Tarnova");
  WriteCdb({CdbLine("1", "0x0000", "A", "", "")});  // an empty author field would become "~"
  const std::string before = *system_.FileContent(kCdb);

  EXPECT_EQ(Run().outcome, RunOutcome::kSynced);

  EXPECT_FALSE(state_.PcDataDirty);
  EXPECT_EQ(system_.FileContent(kCdb), before);
  for (const std::string& event : system_.timeline()) EXPECT_THAT(event, Not(HasSubstr(".tmp")));
}

// Both records are marked deleted, so the selection is empty, yet the run goes on: it clears the
// device's four records, creates none, and the commit removes the two from the PC. Stopping at an
// empty selection would leave deleted records on the handheld.
TEST_F(SyncRunTest, NothingToSendStillCommits) {
  device_.AddDatabase("Tarnova", 4);
  WriteCdb({CdbLine("1", "0x0002", "A"), CdbLine("2", "0x0002", "B")});

  EXPECT_EQ(Run().outcome, RunOutcome::kSynced);

  const std::vector<std::string> log = LogLines();
  const auto found = std::find(log.begin(), log.end(), "     Found 0 records");
  ASSERT_NE(found, log.end());
  EXPECT_THAT(std::vector<std::string>(found, log.end()),
              ElementsAre("     Found 0 records",
                          "     No records were returned using the query: STATUS <> '0x0002', "
                          "Key ASC",
                          "     Deleted 2 records from PC: TarnovaMain",
                          "     Cleared status in 0 records on PC: TarnovaMain", "",
                          "Finished data transfer ( " + kDate + " )"));
  // The last argument is 1 although there are no records to count. The prefix also picks up the
  // SetProgressText calls, hence Contains.
  EXPECT_THAT(device_.CallsStartingWith("SetProgress"),
              ::testing::Contains("SetProgress(102, 0, 1)"));
  EXPECT_THAT(device_.CallsStartingWith("SetProgressText"),
              ::testing::Contains("SetProgressText(201, Ready to loop through 0 records...)"));
  EXPECT_TRUE(device_.CallsStartingWith("NewRecord").empty());
  EXPECT_TRUE(device_.database(0).records.empty());
  // What is left is a header with a count of 0, not an empty or removed file.
  EXPECT_EQ(system_.FileContent(kCdb), CdbHeader(0));
}

// The device is filled before the PC file is written, so a failed write-back does not undo the
// sync. The outcome stays kSynced, and a host learns of the failure only from pc_write_failure and
// the log.
TEST_F(SyncRunTest, FailedWriteBackIsLoggedAndTheRunEndsNormally) {
  device_.AddDatabase("Tarnova");
  WriteCdb({CdbLine("1", "0x0004", "A")});
  const std::string before = *system_.FileContent(kCdb);
  // Fails the first append to a path containing ".tmp". Without that filter the first append of
  // the run, one to the log, would fail instead.
  faulty_.FailNext(FileOp::kAppend, kPathFileAccessError, 0, ".tmp");

  const RunResult result = Run();
  EXPECT_EQ(result.outcome, RunOutcome::kSynced);
  EXPECT_EQ(result.pc_write_failure, "Path/File access error");

  const std::vector<std::string> log = LogLines();
  ASSERT_GE(log.size(), 3u);
  // Third from the end: a blank line and the "Finished" line follow it.
  EXPECT_EQ(log[log.size() - 3], "     Could not write the PC database: Path/File access error");
  EXPECT_EQ(log.back(), "Finished data transfer ( " + kDate + " )");
  // The old file still has its 0x0004 mark, so a later run finds a modified count of 1 and tries
  // again.
  EXPECT_EQ(system_.FileContent(kCdb), before);
  EXPECT_EQ(device_.database(0).records.size(), 1u);
}

// Whatever the kind of failure, the handler does the same: one critical box, the same message in
// the log with the last system error and the source added, the log closed, and a result that
// carries the number. An error raised by the host keeps its own number and source; the others name
// TarnovaDIDivi.
TEST_F(SyncRunTest, FailuresGoToTheErrorHandler) {
  struct Case {
    const char* name;
    std::function<void(FaultySystem&, FakeDevice&)> arrange;
    int32_t number;
    std::string description;
    std::string source;
  };
  // The device count is limited to 32,767, so 40000 overflows. In the disk case twelve appends to
  // the log succeed and the thirteenth fails; the failure happens once, so the handler can still
  // write its line.
  const Case cases[] = {
      {"device count above 32,767",
       [](FaultySystem&, FakeDevice& d) { d.database(0).reported_count = 40000; }, 6, "Overflow",
       "TarnovaDIDivi"},
      {"a host call fails",
       [](FaultySystem&, FakeDevice& d) { d.FailCall("ClearDataA", -2147467259); }, -2147467259,
       "The host call ClearDataA failed", "FakeDevice"},
      {"a full disk during the run",
       [](FaultySystem& s, FakeDevice&) { s.FailNext(FileOp::kAppend, kDiskFull, 12, "synclog"); },
       61, "Disk full", "TarnovaDIDivi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    system.SetRegistryString(kKey, "install_type", "BB");
    // A value other than 0, so that the log line proves the handler reads the system's last error.
    system.SetLastSystemError(183);
    // Both sides hold one record, so it is the mark that makes the run sync. Without it the run
    // would end with nothing to do and never reach ClearDataA.
    system.AddFile(kCdb, CdbHeader(1) + CdbLine("1", "0x0004", "A") + "\r\n");
    FakeDevice device;
    device.AddDatabase("Tarnova", 1);
    FaultySystem faulty(&system);
    // Comes after the database is added, since one case changes database(0), and before the run
    // that is to fail.
    c.arrange(faulty, device);
    DIDiviCommon state;
    DIDiviTarnova extension(state, faulty);

    const RunResult result = extension.Process(device.utility(), device.access());

    EXPECT_EQ(result.outcome, RunOutcome::kFailed);
    EXPECT_FALSE(result.succeeded());
    ASSERT_TRUE(result.failure.has_value());
    EXPECT_EQ(result.failure->number(), c.number);
    const std::string message = "Encountered an error during synchronization: (" +
                                std::to_string(c.number) + ") - " + c.description;
    ASSERT_EQ(system.boxes().size(), 1u);
    EXPECT_EQ(system.boxes()[0].title, "Data Synchronization Error");
    EXPECT_EQ(system.boxes()[0].text, message);
    EXPECT_EQ(system.boxes()[0].icon, BoxIcon::kCritical);
    EXPECT_EQ(SplitLines(system.FileContent(kLog).value_or("")).back(),
              message + " (Last DLL Err = 183; Err Source = " + c.source + ")");
    EXPECT_FALSE(state.Log.is_open());
    EXPECT_EQ(system.open_files(), 0);
  }
}

TEST_F(SyncRunTest, ASelectionTheHandheldCannotCountIsRefusedBeforeTheDeviceIsCleared) {
  // 32,768 records, and one more marked deleted that is not sent: one too many for the device.
  std::vector<std::string> lines;
  // The limit applies to the records selected, not to those in the file: 32,769 less the one
  // marked deleted makes 32,768, just above the 32,767 allowed.
  for (int id = 1; id <= 32769; ++id) {
    lines.push_back(
        CdbLine(std::to_string(id), id == 5 ? "0x0002" : "0x0000", "k" + std::to_string(id)));
  }
  device_.AddDatabase("Tarnova");
  WriteCdb(lines);
  const std::string before = *system_.FileContent(kCdb);

  const RunResult result = Run();

  EXPECT_EQ(result.outcome, RunOutcome::kFailed);
  const std::string message =
      "Encountered an error during synchronization: (6) - The handheld database holds at most "
      "32767 records; 32768 were selected to be sent";
  ASSERT_EQ(system_.boxes().size(), 1u);
  EXPECT_EQ(system_.boxes()[0].text, message);
  const std::vector<std::string> log = LogLines();
  // The refusal follows directly on the device count, with no "Starting data transfer..." between
  // them. Checking this late, after the device is cleared, would leave the handheld empty with
  // nothing sent.
  EXPECT_EQ(log[log.size() - 2], "Device record count = 0");
  EXPECT_EQ(log.back(), message + " (Last DLL Err = 0; Err Source = TarnovaDIDivi)");
  EXPECT_TRUE(device_.CallsStartingWith("ClearData").empty());
  EXPECT_EQ(system_.FileContent(kCdb), before);
}

// The access object stands in for the utility and offers no progress dialog. The run fails at that
// step, before it looks for the PC file, which is why none is written here: otherwise the outcome
// would be kNoPcDatabase.
TEST_F(SyncRunTest, UtilityWithoutProgressDialogFails) {
  device_.AddDatabase("Tarnova");
  const RunResult result = extension_.Process(device_.access(), device_.access());
  EXPECT_EQ(result.outcome, RunOutcome::kFailed);
  EXPECT_EQ(result.failure->number(), kObjectNotSet);
  EXPECT_EQ(LogLines().back(),
            "Encountered an error during synchronization: (91) - Object variable or With block "
            "variable not set (Last DLL Err = 0; Err Source = TarnovaDIDivi)");
}

// The handler shows its box first and then tries to log the failure. With no log open that raises
// an error of its own, which leaves Process as an exception instead of a kFailed result. The user
// sees the first failure in the box; the host finds it as the cause of the second.
TEST_F(SyncRunTest, FailureBeforeTheLogIsOpenReachesTheCaller) {
  struct Case {
    const char* name;
    std::function<void(FakeSystem&, FaultySystem&)> arrange;
    std::string box;
    int32_t cause;
  };
  // The cases fail at successive steps: finding the documents folder, creating the data folder,
  // opening the log. Only the last adds the data folder, so that the run gets as far as opening
  // the log.
  const Case cases[] = {
      {"documents folder unknown",
       [](FakeSystem& s, FaultySystem&) { s.SetDocumentsFolder(std::nullopt); },
       "Encountered an error during synchronization: (76) - ", kPathNotFound},
      {"data folder cannot be created",
       [](FakeSystem&, FaultySystem& f) { f.FailNext(FileOp::kMakeFolder, kPathFileAccessError); },
       "Encountered an error during synchronization: (75) - Path/File access error",
       kPathFileAccessError},
      {"log cannot be opened",
       [](FakeSystem& s, FaultySystem& f) {
         s.AddFolder(kData);
         f.FailNext(FileOp::kOpenForWriting, kPermissionDenied);
       },
       "Encountered an error during synchronization: (70) - Permission denied", kPermissionDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    system.SetRegistryString(kKey, "install_type", "BB");
    FaultySystem faulty(&system);
    c.arrange(system, faulty);
    // Taken after the case is arranged, so the comparison at the end covers just what the run did:
    // no log or other file may be left behind.
    const auto files_before = system.Files();
    DIDiviCommon state;
    DIDiviTarnova extension(state, faulty);
    FakeDevice device;

    try {
      extension.Process(device.utility(), device.access());
      // Reached only if no exception came; without it a normal return would pass this block
      // unnoticed.
      ADD_FAILURE() << "Process returned";
    } catch (const Error& e) {
      // The host is told of the failed log line; the first failure rides along as its cause.
      EXPECT_EQ(e.number(), kBadFileNameOrNumber);
      ASSERT_NE(e.cause(), nullptr);
      EXPECT_EQ(e.cause()->number(), c.cause);
    }
    ASSERT_EQ(system.boxes().size(), 1u);
    EXPECT_THAT(system.boxes()[0].text, ::testing::StartsWith(c.box));
    EXPECT_EQ(system.Files(), files_before);
  }
}

// The loader reports the failure in its own box and the run then simply stops. The error handler
// adds neither a second box nor a log line, so the log ends at "About to load CDB data...". It is
// no success, but has an outcome apart from kFailed. The device is not even asked for its
// databases, and its 3 records stay.
TEST_F(SyncRunTest, AbandonedLoadEndsTheRunWithTheLoadersReport) {
  device_.AddDatabase("Tarnova", 3);
  WriteCdb({CdbLine("1", "0x0004", "A")});
  faulty_.FailNext(FileOp::kOpenForReading, kPermissionDenied, 0, ".cdb");

  const RunResult result = Run();

  EXPECT_EQ(result.outcome, RunOutcome::kLoadAbandoned);
  EXPECT_FALSE(result.succeeded());
  EXPECT_EQ(LogLines().back(), "About to load CDB data...");
  ASSERT_EQ(system_.boxes().size(), 1u);
  EXPECT_EQ(system_.boxes()[0].title, "Error");
  EXPECT_THAT(system_.boxes()[0].text, HasSubstr("Filename = " + kCdb));
  EXPECT_FALSE(state_.Log.is_open());
  EXPECT_TRUE(device_.CallsStartingWith("GetDatabaseList").empty());
  EXPECT_EQ(device_.database(0).records.size(), 3u);
}

// What a run leaves in the state its caller owns. The paths, the field map and the device's table
// and fields stay set after Process returns, while the current record is released.
TEST_F(SyncRunTest, ModuleStateOfTheRun) {
  device_.AddDatabase("Tarnova");
  WriteCdb({CdbLine("1", "0x0004", "A")});
  state_.PcDataDirty = true;
  Run();
  EXPECT_EQ(state_.DataPath, kData);
  EXPECT_EQ(state_.LogFilePath, kLog);
  EXPECT_EQ(state_.LogFileNum, 1);
  EXPECT_EQ(state_.CdbFilePath, kCdb);
  EXPECT_TRUE(state_.PcDataDirty);  // set by this run's commit
  EXPECT_TRUE(state_.FieldMap.built());
  EXPECT_NE(state_.oMyTable, nullptr);
  EXPECT_NE(state_.oMyFields, nullptr);
  EXPECT_EQ(state_.oMyRecord, nullptr);
}

}  // namespace
}  // namespace tarnova
