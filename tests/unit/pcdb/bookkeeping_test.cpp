/*
 * Checks the counting of PC records and the commit that follows a synchronization. Each test loads
 * a small data file into a recordset, runs the count or commit functions on the shared state, and
 * then looks at the recordset, the log lines and the dirty flag. The commit deletes records with
 * status 0x0002, then resets other non-zero statuses to 0x0000. The functions leave their filter
 * on the recordset, so later reads have to clear it.
 */
#include "pcdb/bookkeeping.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/module_state.h"
#include "pcdb/data_source.h"
#include "platform/error.h"
#include "support/fake_system.h"

namespace tarnova {
namespace {

using testing::ErrorNumberOf;
using testing::FakeSystem;

const std::string kCdb = "C:\\Data\\TarnovaMain.cdb";
const std::string kLog = "C:\\Data\\synclog.txt";
const std::string kDb = "TarnovaMain";

// PC records with the given statuses, keys k0, k1, ... in that order, and an open log.
struct PcData {
  // Statuses {"0x0002", "0x0004"} become the rows 0,0x0002,"k0" and 1,0x0004,"k1". The file, its
  // path and the field map are in place before the data source is built from the state, and the
  // log is open before any count tries to write to it.
  explicit PcData(const std::vector<std::string>& statuses) {
    std::string file;
    for (size_t i = 0; i < statuses.size(); ++i) {
      file += std::to_string(i) + "," + statuses[i] + ",\"k" + std::to_string(i) + "\"\r\n";
    }
    system.AddFile(kCdb, file);
    state.CdbFilePath = kCdb;
    LoadFieldsArray(state);
    state.PcDataSource = std::make_shared<DataSource1>(state, system);
    state.Log.Open(system, kLog);
  }

  Recordset& rs() { return *state.PcDataSource->rsMain; }

  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    const std::string log = system.FileContent(kLog).value_or("");
    for (size_t start = 0; start < log.size();) {
      const size_t end = log.find("\r\n", start);
      // For a last line without a line break, end is npos and the huge length makes substr take
      // the rest of the text.
      lines.push_back(log.substr(start, end - start));
      start = end == std::string::npos ? log.size() : end + 2;
    }
    return lines;
  }

  // Key and status of every record left, in load order.
  std::vector<std::string> Remaining() {
    // A commit leaves the filter on non-zero statuses, which would hide the very records it has
    // just reset.
    rs().SetFilter("");
    std::vector<std::string> records;
    for (rs().MoveFirst(); !rs().Eof(); rs().MoveNext()) {
      records.push_back(std::string(*rs().Value("Key")) + "=" + std::string(*rs().Value("STATUS")));
    }
    return records;
  }

  // Declared before state so that it is destroyed after it; the data source and the log in state
  // were both set up with this system.
  FakeSystem system;
  DIDiviCommon state;
};

TEST(BookkeepingTest, CountsCommitsAndLogs) {
  struct Case {
    const char* name;
    std::vector<std::string> statuses;
    int16_t records;
    int16_t modified;
    int deleted;
    int cleared;
    std::vector<std::string> remaining;
  };
  // In the ten record case k1 and k5 carry 0x0002 and are deleted, while k2 and k6 carry 0x0004
  // and 0x0008 and are cleared: 4 modified, 2 deleted, 2 cleared, 8 left. Status 0x0001 is outside
  // the modified filter but is not 0x0000 either, so it counts as 0 modified and 1 cleared.
  const Case cases[] = {
      {"no marks",
       {"0x0000", "0x0000", "0x0000"},
       3,
       0,
       0,
       0,
       {"k0=0x0000", "k1=0x0000", "k2=0x0000"}},
      {"ten records, two deleted, two marked",
       {"0x0000", "0x0002", "0x0004", "0x0000", "0x0000", "0x0002", "0x0008", "0x0000", "0x0000",
        "0x0000"},
       10,
       4,
       2,
       2,
       {"k0=0x0000", "k2=0x0000", "k3=0x0000", "k4=0x0000", "k6=0x0000", "k7=0x0000", "k8=0x0000",
        "k9=0x0000"}},
      {"an unlisted status is not counted but is reset",
       {"0x0001", "0x0000"},
       2,
       0,
       0,
       1,
       {"k0=0x0000", "k1=0x0000"}},
      {"everything deleted", {"0x0002", "0x0002"}, 2, 2, 2, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PcData pc(c.statuses);
    EXPECT_EQ(CountPcRecords(pc.state, kDb), c.records);
    EXPECT_EQ(CountPcModified(pc.state, kDb), c.modified);
    EXPECT_EQ(pc.rs().Filter(), "STATUS = '0x0002' OR STATUS = '0x0004' OR STATUS = '0x0008'");
    // The sort order is set here only to show below that the commit replaces the filter but keeps
    // the sort.
    pc.rs().SetSort("Key ASC");
    CommitPcChanges(pc.state, kDb);
    // The flag is raised when at least one record was deleted or reset; a commit with nothing to
    // do leaves it false.
    EXPECT_EQ(pc.state.PcDataDirty, c.deleted + c.cleared > 0);
    EXPECT_EQ(pc.rs().Filter(), "STATUS <> '0x0000'");
    EXPECT_EQ(pc.rs().Sort(), "Key ASC");
    EXPECT_EQ(pc.LogLines(),
              (std::vector<std::string>{
                  "PC record count (TarnovaMain) = " + std::to_string(c.records),
                  "PC modified count (TarnovaMain) = " + std::to_string(c.modified),
                  "     Deleted " + std::to_string(c.deleted) + " records from PC: TarnovaMain",
                  "     Cleared status in " + std::to_string(c.cleared) +
                      " records on PC: TarnovaMain"}));
    // This has to come after the filter check, because Remaining clears the filter.
    EXPECT_EQ(pc.Remaining(), c.remaining);
  }
}

TEST(BookkeepingTest, ASecondCommitFindsNothing) {
  PcData pc({"0x0002", "0x0004"});
  CommitPcChanges(pc.state, kDb);
  EXPECT_TRUE(pc.state.PcDataDirty);
  // Lowered by hand, so that a raised flag after the second commit could only come from that
  // commit.
  pc.state.PcDataDirty = false;
  CommitPcChanges(pc.state, kDb);
  EXPECT_FALSE(pc.state.PcDataDirty);
  EXPECT_EQ(pc.LogLines().back(), "     Cleared status in 0 records on PC: TarnovaMain");
}

// The counts are 16-bit, so 32,767 records still fit and one more overflows. The record is added
// directly to the recordset, which lets one fixture cover both sides of the limit.
TEST(BookkeepingTest, CountsAbove32767Overflow) {
  PcData pc(std::vector<std::string>(32767, "0x0004"));
  EXPECT_EQ(CountPcRecords(pc.state, kDb), 32767);
  pc.rs().AddNew();
  pc.rs().SetValue("STATUS", "0x0004");
  pc.rs().Update();
  EXPECT_EQ(ErrorNumberOf([&] { CountPcRecords(pc.state, kDb); }), kOverflow);
  EXPECT_EQ(ErrorNumberOf([&] { CountPcModified(pc.state, kDb); }), kOverflow);
  EXPECT_EQ(ErrorNumberOf([&] { CommitPcChanges(pc.state, kDb); }), kOverflow);
  // The overflow comes before any status is reset, and nothing was deleted, so the data is
  // unchanged and the flag stays down. The two failed counts leave no log line either.
  EXPECT_FALSE(pc.state.PcDataDirty);
  // The commit gets as far as counting the 32,768 marked records.
  EXPECT_EQ(pc.LogLines(),
            (std::vector<std::string>{"PC record count (TarnovaMain) = 32767",
                                      "     Deleted 0 records from PC: TarnovaMain"}));
}

TEST(BookkeepingTest, WithoutRecordsOrLogTheFailureIsRaised) {
  // This state has neither a data source nor an open log, and the missing data source is what gets
  // reported.
  DIDiviCommon nothing_loaded;
  EXPECT_EQ(ErrorNumberOf([&] { CountPcRecords(nothing_loaded, kDb); }), kObjectNotSet);
  EXPECT_EQ(ErrorNumberOf([&] { CommitPcChanges(nothing_loaded, kDb); }), kObjectNotSet);
  PcData pc({"0x0000"});
  // The records are still loaded here, so the failure comes from writing the count to the closed
  // log.
  pc.state.Log.Close();
  EXPECT_EQ(ErrorNumberOf([&] { CountPcModified(pc.state, kDb); }), kBadFileNameOrNumber);
}

}  // namespace
}  // namespace tarnova
