#include "pcdb/saver.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/module_state.h"
#include "pcdb/data_source.h"
#include "platform/error.h"
#include "support/cdb_text.h"
#include "support/fake_system.h"
#include "support/faulty_system.h"

namespace tarnova {
namespace {

using testing::FakeSystem;
using testing::FaultySystem;
using testing::FileOp;

const std::string kCdb = "C:\\Data\\TarnovaMain.cdb";

// Descriptions 1 to 28 as the saver adds them, each line with CR LF.
std::string AllDescriptions() { return testing::FieldDescriptions(1, 28); }

// The line the saver writes for a record holding only REC_ID, STATUS and Key.
std::string KeyOnlyLine(const std::string& id, const std::string& key) {
  std::string line = id + ",0x0000,\"" + key + "\",\"\",\"\",\"~";
  for (int field = 7; field <= 30; ++field) line += "\",\"";
  return line + "\"";
}

// A file in the saver's own form: header for `records.size()` records, then the lines.
std::string CdbFile(const std::vector<std::string>& lines) {
  std::string file =
      "#RECCNT: " + std::to_string(lines.size()) + "\r\n#FLDCNT: 28\r\n" + AllDescriptions();
  for (const std::string& line : lines) file += line + "\r\n";
  return file;
}

class SaverTest : public ::testing::Test {
 protected:
  SaverTest() {
    state_.CdbFilePath = kCdb;
    LoadFieldsArray(state_);
  }

  void Load(const std::string& content) {
    system_.AddFile(kCdb, content);
    state_.PcDataSource = std::make_shared<DataSource1>(state_, system_);
  }
  Recordset& rs() { return *state_.PcDataSource->rsMain; }

  void ExpectWritten(const std::string& content) {
    const SaveResult result = save_cdbs(state_, system_);
    EXPECT_TRUE(result.written) << result.reason;
    EXPECT_EQ(system_.FileContent(kCdb), content);
    EXPECT_EQ(system_.Files(), std::vector<std::string>{kCdb});
  }

  FakeSystem system_;
  DIDiviCommon state_;
};

TEST_F(SaverTest, FixtureRoundTripsByteForByte) {
  std::ifstream in(std::string(TARNOVA_FIXTURES) + "/cdb/collection.cdb", std::ios::binary);
  std::ostringstream fixture;
  fixture << in.rdbuf();
  ASSERT_FALSE(fixture.str().empty());
  Load(fixture.str());
  ExpectWritten(fixture.str());
  EXPECT_EQ(system_.open_files(), 0);
}

TEST_F(SaverTest, WritesEveryRecordInSortOrderWithTheFilterCleared) {
  Load(CdbFile({KeyOnlyLine("1", "B"), KeyOnlyLine("2", "A"), KeyOnlyLine("3", "C")}));
  rs().SetSort("Key ASC");
  rs().SetFilter("STATUS <> '0x0000'");
  ExpectWritten(CdbFile({KeyOnlyLine("2", "A"), KeyOnlyLine("1", "B"), KeyOnlyLine("3", "C")}));
  EXPECT_EQ(rs().Filter(), "");
  EXPECT_EQ(rs().Sort(), "Key ASC");
}

TEST_F(SaverTest, HeaderStatesTheRecordCountOfTheMoment) {
  Load("#RECCNT: 12\r\n#SYNCMODE: OTHER\r\n#FLDCNT: 26\r\n" + AllDescriptions() +
       KeyOnlyLine("1", "a") + "\r\n" + KeyOnlyLine("2", "b") + "\r\n");
  rs().SetFilter("Key = 'a'");
  rs().MoveFirst();
  rs().Delete();
  ExpectWritten("#RECCNT: 1\r\n#SYNCMODE: MERGE\r\n#FLDCNT: 28\r\n" + AllDescriptions() +
                KeyOnlyLine("2", "b") + "\r\n");
}

TEST_F(SaverTest, AnEmptyRecordSetLeavesTheHeaderOnly) {
  Load("#RECCNT: 3\r\n");
  ExpectWritten("#RECCNT: 0\r\n" + AllDescriptions());
}

TEST_F(SaverTest, WithoutAnOldFileTheHeaderIsAnEmptyLine) {
  Load(CdbFile({KeyOnlyLine("1", "a")}));
  system_.RemoveFile(kCdb);
  // Records that stand for no file read, so that there is nothing to check the file against.
  state_.PcDataSource->stamp.reset();
  ExpectWritten("\r\n" + KeyOnlyLine("1", "a") + "\r\n");
}

TEST_F(SaverTest, ColumnsWithoutAValueAreWrittenAsEmptyFields) {
  // A record that no line of the file holds is formed from its values.
  Load(CdbFile({}));
  std::vector<std::optional<std::string_view>> values(rs().ColumnCount());
  values[0] = "6";
  values[1] = "0x0000";
  values[2] = "k";
  values[3] = "t";
  rs().AddRecord(values);
  ExpectWritten(CdbFile({"6,0x0000,\"k\",\"t\",\"\",\"~" +
                         std::string("\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\","
                                     "\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\","
                                     "\"\"")}));
}

TEST_F(SaverTest, MoreRecordsThanA16BitCountAreAllWritten) {
  std::vector<std::string> lines;
  for (int i = 0; i < 33000; ++i) lines.push_back(KeyOnlyLine(std::to_string(i), "k"));
  const std::string file = CdbFile(lines);
  ASSERT_TRUE(file.starts_with("#RECCNT: 33000\r\n"));
  Load(file);
  ExpectWritten(file);
}

// Another program appends to the collection, saves it anew or removes it while the sync runs:
// what it left is kept, whichever way the file would have been written.
TEST_F(SaverTest, AFileChangedSinceTheLoadIsNotWritten) {
  const std::string loaded = CdbFile({KeyOnlyLine("1", "a")});
  const std::string appended = loaded + KeyOnlyLine("2", "b") + "\r\n";
  const struct {
    const char* name;
    std::optional<std::string> left;  // nullopt: removed
  } kChanges[] = {{"appended", appended}, {"saved anew", CdbFile({})}, {"removed", std::nullopt}};
  for (const auto& change : kChanges) {
    for (const bool in_place : {false, true}) {
      SCOPED_TRACE(std::string(change.name) + (in_place ? ", in place" : ""));
      FakeSystem system;
      system.AddFile(kCdb, loaded);
      state_.PcDataSource = std::make_shared<DataSource1>(state_, system);
      if (change.left) {
        system.AddFile(kCdb, *change.left);
      } else {
        system.RemoveFile(kCdb);
      }
      FaultySystem faulty(&system);
      if (in_place) faulty.FailAlways(FileOp::kCreateExclusive, kPermissionDenied);
      const SaveResult result = save_cdbs(state_, faulty);
      EXPECT_FALSE(result.written);
      EXPECT_NE(result.reason.find("changed while the sync ran"), std::string::npos)
          << result.reason;
      EXPECT_EQ(system.FileContent(kCdb), change.left);
      EXPECT_TRUE(system.Temporaries().empty());
    }
  }
}

TEST_F(SaverTest, NothingLoadedWritesNothing) {
  system_.AddFile(kCdb, "old");
  const SaveResult unloaded = save_cdbs(state_, system_);
  EXPECT_FALSE(unloaded.written);
  EXPECT_FALSE(unloaded.reason.empty());

  Load(CdbFile({KeyOnlyLine("1", "a")}));
  system_.AddFile(kCdb, "old");
  state_.FieldMap = FieldMapTable();
  EXPECT_FALSE(save_cdbs(state_, system_).written);
  EXPECT_EQ(system_.Files(), std::vector<std::string>{kCdb});
  EXPECT_EQ(system_.FileContent(kCdb), "old");
}

// The line with its status field, between the first comma and the `,"` after it, cleared.
std::string Cleared(const std::string& line) {
  const size_t comma = line.find(',');
  const size_t opening = comma == std::string::npos ? comma : line.find(",\"", comma + 1);
  if (opening == std::string::npos) return line;
  return line.substr(0, comma + 1) + "0x0000" + line.substr(opening);
}

// What the sync does to the records before the write-back: key order, the records marked deleted
// removed and every other mark cleared.
void Commit(Recordset& rs) {
  rs.SetSort("Key ASC");
  rs.SetFilter("STATUS = '0x0002'");
  for (rs.MoveFirst(); !rs.Eof(); rs.MoveNext()) rs.Delete();
  rs.SetFilter("STATUS <> '0x0000'");
  for (rs.MoveFirst(); !rs.Eof(); rs.MoveNext()) {
    rs.SetCollect("Status", "0x0000");
    rs.Update();
  }
}

// `line` with its last two fields, `,"",""`, replaced by `fields`.
std::string WithLastFields(const std::string& line, const std::string& fields) {
  return line.substr(0, line.size() - 6) + fields;
}

// Lines as people edit them, listed in key order. Each keeps what the record set cannot hold.
std::vector<std::string> HandEditedLines() {
  using testing::CdbLine;
  return {
      "9,a line without a status field",  // no key: first in key order
      CdbLine("1", "0x0004", "a", "An author after an empty one", "Terry~~Gaiman, Neil~"),
      CdbLine("2", "0x0000", "b", "A fourth author", "A~B~C~D~"),
      CdbLine("3", "0x0008", "c", "Text after the last author", "Ann~Bob"),
      CdbLine("4", "0x0000", "d", "No first author", "~Bob~Cid~"),
      WithLastFields(CdbLine("5", "0x0004", "e", "Values longer than their columns"),
                     ",\"other one\",\"other two\""),
      CdbLine("6", "0x0004", "f", "A lone \" quotation mark"),
      "7,0x0008,\"g\",\"Fewer fields\"",
      CdbLine("8", "0x0004", "h", "A field more") + ",\"more\"",
      CdbLine("10", "0x0004", "i", "The writer's own form", "Ann~Bob~"),
  };
}

TEST_F(SaverTest, HandEditedLinesSurviveTheWriteBackButForTheirStatus) {
  const std::vector<std::string> lines = HandEditedLines();
  // Shuffled against key order, a deleted record among them, ended by CR LF, a lone CR or
  // nothing.
  const std::string deleted = testing::CdbLine("11", "0x0002", "c2", "Deleted", "A~~B~");
  const std::string file = "#RECCNT: 11\r\n#FLDCNT: 28\r\n" + AllDescriptions() + lines[4] +
                           "\r\n" + lines[1] + "\r" + deleted + "\r\n" + lines[9] + "\r\n" +
                           lines[0] + "\r\n" + lines[7] + "\r" + lines[2] + "\r\n" + lines[6] +
                           "\r\n" + lines[3] + "\r\n" + lines[8] + "\r\n" + lines[5];
  Load(file);
  Commit(rs());
  std::string expected = "#RECCNT: 10\r\n#FLDCNT: 28\r\n" + AllDescriptions();
  for (const std::string& line : lines) expected += Cleared(line) + "\r\n";
  ExpectWritten(expected);

  // The next run finds nothing more to change in them.
  Load(expected);
  ExpectWritten(expected);
}

TEST_F(SaverTest, AByteOrderMarkIsWrittenAgainWhereTheFileHadOne) {
  const std::string mark = "\xEF\xBB\xBF";
  const std::string collection = CdbFile({KeyOnlyLine("1", "a"), HandEditedLines()[1]});
  for (const std::string& file :
       {mark + collection, mark + KeyOnlyLine("1", "a") + "\r\n" + HandEditedLines()[2]}) {
    Load(file);
    EXPECT_EQ(rs().RecordCount(), 2);
    const std::string header_less =
        file.substr(mark.size()).starts_with("#")
            ? collection
            : "#FLDNUM:1 TYPE:S SIZE:0\r\n" +
                  AllDescriptions().substr(std::string("#FLDNUM:1 TYPE:S SIZE:0\r\n").size()) +
                  file.substr(mark.size()) + "\r\n";
    ExpectWritten(mark + header_less);
  }
}

// A record edited in another column than its status is no longer what its line holds: it is
// formed from its values, as one that no line holds.
TEST_F(SaverTest, ARecordEditedBeyondItsStatusIsFormedFromItsValues) {
  Load(CdbFile({testing::CdbLine("1", "0x0004", "a", "Old", "Ann~Bob")}));
  rs().MoveFirst();
  rs().SetCollect("Title", "New");
  rs().Update();
  ExpectWritten(CdbFile({testing::CdbLine("1", "0x0004", "a", "New", "Ann~")}));
}

// Lines are copied from the file the load read: a file that changed since is not written over.
TEST_F(SaverTest, AFileThatChangedSinceTheLoadIsNotWritten) {
  const std::vector<std::string> lines = {testing::CdbLine("1", "0x0004", "a", "t", "A~~B~"),
                                          testing::CdbLine("2", "0x0004", "b", "t", "C~~D~")};
  const std::string loaded = CdbFile(lines);
  struct Case {
    const char* name;
    std::string changed;
  };
  const Case cases[] = {
      {"a line appended", loaded + testing::CdbLine("3", "0x0000", "c") + "\r\n"},
      {"cut short", loaded.substr(0, loaded.size() - 10)},
      {"the lines swapped, the size kept", CdbFile({lines[1], lines[0]})},
      {"a line moved on, the size kept",
       CdbFile({lines[0].substr(0, lines[0].size() - 1), "\"" + lines[1]})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load(loaded);
    Commit(rs());
    system_.AddFile(kCdb, c.changed);
    const SaveResult result = save_cdbs(state_, system_);
    EXPECT_FALSE(result.written);
    EXPECT_NE(result.reason.find("changed while the sync ran"), std::string::npos) << result.reason;
    EXPECT_NE(result.reason.find("sync again"), std::string::npos) << result.reason;
    EXPECT_EQ(system_.FileContent(kCdb), c.changed);
    EXPECT_EQ(system_.Files(), std::vector<std::string>{kCdb});
  }
}

// A fresh system holding `content` as the CDB file, loaded as the PC records.
struct Loaded {
  explicit Loaded(const std::string& content) {
    state.CdbFilePath = kCdb;
    LoadFieldsArray(state);
    system.AddFile(kCdb, content);
    state.PcDataSource = std::make_shared<DataSource1>(state, system);
  }
  FakeSystem system;
  DIDiviCommon state;
};

// Enough records for several pieces of output.
std::string LargeFile() {
  std::vector<std::string> lines;
  for (int i = 0; i < 1500; ++i) {
    lines.push_back(KeyOnlyLine(std::to_string(i), "key " + std::string(100, 'k')));
  }
  return CdbFile(lines);
}

TEST(SaverFaultTest, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
  const std::string old_file = LargeFile() + "#a line of the old file that the write drops\r\n";

  // A write that succeeds, to learn how many pieces it appends.
  int appends = 0;
  {
    Loaded loaded(old_file);
    ASSERT_TRUE(save_cdbs(loaded.state, loaded.system).written);
    for (const std::string& event : loaded.system.timeline()) {
      appends += event.starts_with("append " + kCdb + ".tarnova-");
    }
  }
  ASSERT_GE(appends, 3);

  struct Fault {
    FileOp op;
    int skip;
  };
  std::vector<Fault> faults = {{FileOp::kCreateExclusive, 0},
                               {FileOp::kFlush, 0},
                               {FileOp::kClose, 0},
                               {FileOp::kReplace, 0}};
  for (int skip = 0; skip < appends; ++skip) faults.push_back({FileOp::kAppend, skip});
  for (const bool removal_fails : {false, true}) {
    for (const Fault& fault : faults) {
      SCOPED_TRACE(::testing::Message() << "op " << static_cast<int>(fault.op) << " skip "
                                        << fault.skip << " removal fails " << removal_fails);
      Loaded loaded(old_file);
      FaultySystem system(&loaded.system);
      DIDiviCommon& state = loaded.state;
      // An I/O error: unlike a full disk, no reason to try the write in place.
      system.FailNext(fault.op, kPathFileAccessError, fault.skip);
      if (removal_fails) system.FailNext(FileOp::kRemove, kPermissionDenied);

      SaveResult result;
      EXPECT_NO_THROW(result = save_cdbs(state, system));
      EXPECT_FALSE(result.written);
      EXPECT_EQ(result.reason, "Path/File access error");
      EXPECT_EQ(loaded.system.FileContent(kCdb), old_file);
      EXPECT_EQ(loaded.system.open_files(), 0);
      if (!removal_fails) {
        EXPECT_EQ(loaded.system.Files(), std::vector<std::string>{kCdb});
      }
    }
  }
}

// Where no temporary file can be made the file is rewritten in place: the lines kept are read
// from it before it is touched.
TEST(SaverFaultTest, RewrittenInPlaceTheLinesKeptAreThoseOfTheOldFile) {
  std::string file = LargeFile();
  std::string expected = file;
  for (const std::string& line : HandEditedLines()) {
    file += line + "\r\n";
    expected += Cleared(line) + "\r\n";
  }
  expected.replace(0, expected.find("\r\n"), "#RECCNT: 1510");
  Loaded loaded(file);
  FaultySystem system(&loaded.system);
  system.FailAlways(FileOp::kCreateExclusive, kPermissionDenied);
  Recordset& rs = *loaded.state.PcDataSource->rsMain;
  rs.SetFilter("STATUS <> '0x0000'");
  for (rs.MoveFirst(); !rs.Eof(); rs.MoveNext()) {
    rs.SetCollect("Status", "0x0000");
    rs.Update();
  }
  const SaveResult result = save_cdbs(loaded.state, system);
  EXPECT_TRUE(result.written) << result.reason;
  EXPECT_TRUE(loaded.system.FileContent(kCdb) == expected);
}

TEST(SaverFaultTest, ACrashPartWayLeavesTheOldFile) {
  const std::string old_file = LargeFile();
  Loaded loaded(old_file);
  FaultySystem crashing(&loaded.system);
  crashing.CrashAfterAppends(1);
  EXPECT_THROW(save_cdbs(loaded.state, crashing), testing::SimulatedCrash);
  EXPECT_EQ(loaded.system.FileContent(kCdb), old_file);
}

TEST(GetHeaderTest, ReadsOnlyTheHeaderAndFailsWithoutAFile) {
  FakeSystem system;
  system.AddFile(kCdb, "#RECCNT: 1\r\n#FLDCNT: 28\r\n" + AllDescriptions() + "1,0x0000,\"k\"");
  EXPECT_EQ(getHeader(system, kCdb, 40000, 28, "S"),
            "#RECCNT: 40000\r\n#FLDCNT: 28\r\n" +
                AllDescriptions().substr(0, AllDescriptions().size() - 2));
  EXPECT_EQ(testing::ErrorNumberOf([&] { getHeader(system, "C:\\none.cdb", 0, 28, "S"); }),
            kFileNotFound);
  // A byte-order mark is no part of the header's text.
  system.AddFile(kCdb, "\xEF\xBB\xBF#RECCNT: 1\r\n#FLDCNT: 28\r\n" + AllDescriptions());
  EXPECT_EQ(
      getHeader(system, kCdb, 2, 28, "S"),
      "#RECCNT: 2\r\n#FLDCNT: 28\r\n" + AllDescriptions().substr(0, AllDescriptions().size() - 2));
}

}  // namespace
}  // namespace tarnova
