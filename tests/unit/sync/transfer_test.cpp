// What the device receives from the transfer of the live PC records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/field_map.h"
#include "common/module_state.h"
#include "pcdb/data_source.h"
#include "support/fake_device.h"
#include "support/fake_system.h"
#include "sync/transfer.h"

namespace tarnova {
namespace {

using ::testing::ElementsAre;
using testing::FakeDevice;
using testing::FakeSystem;

const std::string kCdb = "C:\\Data\\TarnovaMain.cdb";
const std::string kLog = "C:\\Data\\synclog.txt";

// Each test calls Load first, then runs TransferRecords on state_ and compares what device_ stored
// and logged. state_ is declared last and so destroyed first, which lets its shared pointers and
// log go before the fake system and device they were set up from.
class TransferTest : public ::testing::Test {
 protected:
  // Loads `lines` as the PC records and points the module state at the fake device.
  void Load(const std::vector<std::string>& lines) {
    // The field-count header comes first, and every record line gets its own CRLF, including the
    // last.
    std::string cdb = "#FLDCNT: 28\r\n";
    for (const std::string& line : lines) cdb += line + "\r\n";
    system_.AddFile(kCdb, cdb);
    state_.CdbFilePath = kCdb;
    // The file, its path and the fields array are in place before DataSource1 is constructed from
    // the state.
    LoadFieldsArray(state_);
    state_.PcDataSource = std::make_shared<DataSource1>(state_, system_);
    // The cast gives a null pointer if the fake's utility does not implement HostUtility; nothing
    // here checks for that.
    state_.pRimUtil = std::dynamic_pointer_cast<HostUtility>(device_.utility());
    device_.AddDatabase("Tarnova");
    // The adapter is a temporary. Copying its shared_ptr keeps the record list alive after the
    // adapter is gone.
    state_.oMyRecords = std::make_shared<FakeRecordListAdapter>(device_)->list;
    state_.Log.Open(system_, kLog);
  }

  // The record list of database 0, reached the way the run reaches it.
  struct FakeRecordListAdapter {
    explicit FakeRecordListAdapter(FakeDevice& device) {
      auto access = std::dynamic_pointer_cast<DeviceAccess>(device.access());
      auto walk = access->GetDatabaseList()->Enumerate();
      // Only the first element of the walk is used, so the database under test must be the first
      // one added to the device.
      list = std::dynamic_pointer_cast<DeviceDatabase>(walk->Next())->GetRecordList(3);
    }
    std::shared_ptr<DeviceRecordList> list;
  };

  // Copies the calls logged from position `from` onward. `from` must be a size taken earlier from
  // the same log, since a larger value would put the start past the end.
  std::vector<std::string> Calls(size_t from) const {
    return std::vector<std::string>(device_.calls().begin() + static_cast<long>(from),
                                    device_.calls().end());
  }

  FakeSystem system_;
  FakeDevice device_;
  DIDiviCommon state_;
};

// The expected form of a text on the device: its bytes plus one zero byte, so Z("") is one byte
// long and not empty.
std::string Z(const std::string& text) { return text + '\0'; }

TEST_F(TransferTest, FieldsOfOneRecord) {
  const std::string note(2000, 'n');
  // Columns holding "~" spread over several fields. The 25 columns from "key" to "250~Fine" give
  // 31 fields: three from the fifth-column-style list "Ann~Bob~Cid~" and two from each of four
  // pairs. With the empty field 0 that makes 32; "pic.jpg" and the two empty columns after it are
  // not sent.
  Load(
      {"9,0x0008,\"key\",\"Title\",\"Desc\\nTwo\",\"Ann~Bob~Cid~\",\"Cat\",\"Loc\",\"5\","
       "\"Fmt\",\"Stat\",\"Due\",\"" +
       note +
       "\",\"From\",\"1.50~2.00\",\"PDate\",\"Pub\",\"1999~1998\",\"PLoc\",\"URL\",\"Ed\","
       "\"Vol\",\"Ser\",\"ISBN~Call\",\"Read\",\"Lang\",\"250~Fine\",\"pic.jpg\",\"\",\"\""});
  // Taken after Load, so calls made while setting up stay out of the counts below.
  const size_t before = device_.calls().size();

  TransferRecords(state_, "TarnovaMain", 0, 31);

  ASSERT_EQ(device_.database(0).records.size(), 1u);
  const auto& fields = device_.database(0).records[0];
  const std::vector<std::string> expected = {
      Z(""),     Z("key"),  Z("Title"), Z("Desc\r\nTwo"), Z("Ann"),  Z("Bob"),  Z("Cid"),
      Z("Cat"),  Z("Loc"),  Z("5"),     Z("Fmt"),         Z("Stat"), Z("Due"),  Z(note),
      Z("From"), Z("1.50"), Z("2.00"),  Z("PDate"),       Z("Pub"),  Z("1999"), Z("1998"),
      Z("PLoc"), Z("URL"),  Z("Ed"),    Z("Vol"),         Z("Ser"),  Z("ISBN"), Z("Call"),
      Z("Read"), Z("Lang"), Z("250"),   Z("Fine")};
  ASSERT_EQ(fields.size(), expected.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    EXPECT_EQ(fields[i].number, static_cast<int16_t>(i));
    EXPECT_EQ(fields[i].data, expected[i]) << "field " << i;
  }
  EXPECT_EQ(fields[13].data.size(), 2001u);  // nothing cut to the column's size

  // Per record: the record and its field list, each field created, numbered and filled, the
  // record completed, then the status text and the position.
  const std::vector<std::string> calls = Calls(before);
  // The slices below reach seven calls from the front and three from the back, so a shorter log
  // must end the test before the iterators leave the vector.
  ASSERT_GE(calls.size(), 8u);
  EXPECT_THAT(std::vector<std::string>(calls.begin(), calls.begin() + 4),
              ElementsAre("SetProgress(102, 1, 1)",
                          "SetProgressText(201, Ready to loop through 1 records...)", "NewRecord()",
                          "GetFieldList()"));
  EXPECT_THAT(std::vector<std::string>(calls.begin() + 4, calls.begin() + 7),
              ElementsAre("NewField()", "SetNumber(0)", "SetData(1 bytes)"));
  EXPECT_THAT(std::vector<std::string>(calls.end() - 3, calls.end()),
              ElementsAre("CompleteRecord()", "SetProgressText(201, Transferring TarnovaMain (1))",
                          "SetProgress(103, 1, 0)"));
  // Four opening calls, three for each of the 32 fields and three closing calls: 4 + 96 + 3 = 103.
  // An extra call anywhere in the middle would show here.
  EXPECT_EQ(calls.size(), 4u + 32u * 3u + 3u);
}

TEST_F(TransferTest, LiveRecordsInKeyOrderWithProgress) {
  // Status 0x0002 drops the record with key "a", while 0x0000, 0x0004 and 0x0001 stay.
  Load({"1,0x0000,\"b\",\"\",\"\",\"~\"", "2,0x0002,\"a\",\"\",\"\",\"~\"",
        "3,0x0004,\"C\",\"\",\"\",\"~\"", "4,0x0001,\"A\",\"\",\"\",\"~\""});

  TransferRecords(state_, "TarnovaMain", 0, 31);

  std::vector<std::string> keys;
  for (const auto& record : device_.database(0).records) keys.push_back(record[1].data);
  // The order ignores case: comparing bytes would put "C" before "b".
  EXPECT_THAT(keys, ElementsAre(Z("A"), Z("b"), Z("C")));
  // A short line leaves its later columns without a value: each is sent as one zero byte.
  for (const auto& record : device_.database(0).records) {
    EXPECT_EQ(record.size(), 32u);
    EXPECT_EQ(record.back().data, Z(""));
  }
  EXPECT_THAT(device_.CallsStartingWith("SetProgressText(201, Transferring"),
              ElementsAre("SetProgressText(201, Transferring TarnovaMain (1))",
                          "SetProgressText(201, Transferring TarnovaMain (2))",
                          "SetProgressText(201, Transferring TarnovaMain (3))"));
  // The prefix stops at "(10" so that it matches both the 102 and 103 calls but no SetProgressText
  // call. The total of 3 counts only the records left after filtering.
  EXPECT_THAT(device_.CallsStartingWith("SetProgress(10"),
              ElementsAre("SetProgress(102, 3, 1)", "SetProgress(103, 1, 0)",
                          "SetProgress(103, 2, 0)", "SetProgress(103, 3, 0)"));
  EXPECT_EQ(state_.PcDataSource->rsMain->Filter(), "STATUS <> '0x0002'");
  EXPECT_EQ(state_.PcDataSource->rsMain->Sort(), "Key ASC");
  state_.Log.Close();
  EXPECT_EQ(system_.FileContent(kLog), "     Found 3 records\r\n     Transfer complete\r\n");
}

TEST_F(TransferTest, FailingHostCallStopsTheTransferAndKeepsCompletedRecords) {
  Load({"1,0x0000,\"a\"", "2,0x0000,\"b\"", "3,0x0000,\"c\""});
  // The final 1 lets one NewRecord succeed, so the failure hits the second of three records.
  device_.FailCall("NewRecord", -2147024882, 1);

  try {
    TransferRecords(state_, "TarnovaMain", 0, 31);
    // Reached only if nothing was thrown. It records a failure without leaving the test, so the
    // checks below still run.
    ADD_FAILURE() << "the transfer went on";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), -2147024882);
  }
  EXPECT_EQ(device_.database(0).records.size(), 1u);
  state_.Log.Close();
  // The count is logged before the records are sent, and the completion line is absent because the
  // error left the transfer first.
  EXPECT_EQ(system_.FileContent(kLog), "     Found 3 records\r\n");
}

// A field list that takes a text field in one call gets one call a field and the same fields.
TEST_F(TransferTest, AFieldListThatTakesATextFieldInOneCallGetsTheSameRecords) {
  Load({"1,0x0000,\"b\",\"x\",\"\",\"~\"", "2,0x0002,\"a\"", "3,0x0004,\"C\""});
  TransferRecords(state_, "TarnovaMain", 0, 31);

  FakeDevice appending;
  appending.OfferTextFieldAppender();
  appending.AddDatabase("Tarnova");
  // Utility and record list are both switched to the second device, so progress and records land
  // in the same log. The PC data source stays, so the second transfer must read the same records
  // again.
  state_.pRimUtil = std::dynamic_pointer_cast<HostUtility>(appending.utility());
  state_.oMyRecords = FakeRecordListAdapter(appending).list;
  const size_t before = appending.calls().size();
  TransferRecords(state_, "TarnovaMain", 0, 31);

  const auto& three_calls = device_.database(0).records;
  const auto& one_call = appending.database(0).records;
  ASSERT_EQ(three_calls.size(), 2u);
  ASSERT_EQ(one_call.size(), three_calls.size());
  for (size_t r = 0; r < one_call.size(); ++r) {
    ASSERT_EQ(one_call[r].size(), three_calls[r].size());
    for (size_t f = 0; f < one_call[r].size(); ++f) {
      EXPECT_EQ(one_call[r][f].number, three_calls[r][f].number);
      EXPECT_EQ(one_call[r][f].data, three_calls[r][f].data);
    }
  }
  const std::vector<std::string> calls(appending.calls().begin() + static_cast<long>(before),
                                       appending.calls().end());
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "NewField()"), 0);
  // Two live records of 32 fields make 64 calls, one a field.
  EXPECT_EQ(appending.CallsStartingWith("AppendTextField(").size(), 2u * 32u);
  // Field 1 holds the key; "b" and "C" are each one character plus the zero byte.
  EXPECT_THAT(appending.CallsStartingWith("AppendTextField(1, "),
              ElementsAre("AppendTextField(1, 2 bytes)", "AppendTextField(1, 2 bytes)"));
}

// Field numbers run on from the first: the last that fits is sent, and the one after it stops
// the transfer as an overflow before any record is completed.
TEST_F(TransferTest, AFieldNumberBeyondTheLargestStopsTheTransfer) {
  Load({"1,0x0000,\"a\",\"x\""});
  try {
    // Numbering starts at 32760, so the 32 fields would need numbers up to 32791, beyond the
    // 16-bit maximum of 32767.
    TransferRecords(state_, "TarnovaMain", 32760, 31);
    ADD_FAILURE() << "the transfer went on";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), kOverflow);
  }
  EXPECT_EQ(device_.CallsStartingWith("SetNumber(32767)").size(), 1u);
  // Numbers 32760 to 32767 make eight calls; the ninth field fails before its SetNumber is logged.
  EXPECT_EQ(device_.CallsStartingWith("SetNumber(").size(), 8u);
  EXPECT_TRUE(device_.CallsStartingWith("CompleteRecord").empty());
}

}  // namespace
}  // namespace tarnova
