/*
 * Checks the load that the DataSource1 constructor does: it reads the file named by CdbFilePath
 * through the given system, splits it into lines and fills the record set rsMain with one record
 * for each record line. The field map must be built with LoadFieldsArray() first, since the
 * columns come from it. The fixture's Load() and Walk() wrap that path for a file held by
 * FakeSystem; further systems extend or wrap it to count workers, misstate a file's size or make
 * an operation fail. A failed load shows one message box and ends in LoadAbandoned.
 */
#include "pcdb/data_source.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/module_state.h"
#include "platform/error.h"
#include "support/fake_system.h"

namespace tarnova {
namespace {

using testing::FakeSystem;
using testing::FaultySystem;
using testing::FileOp;

const std::string kCdb = "C:\\Data\\TarnovaMain.cdb";

std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(TARNOVA_FIXTURES) + "/cdb/" + name, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Quoting keeps three outcomes apart: null is Null, '' is an empty string and 'null' would be that
// very text.
std::string Show(std::optional<std::string_view> value) {
  return value ? "'" + std::string(*value) + "'" : "null";
}

class DataSourceTest : public ::testing::Test {
 protected:
  DataSourceTest() {
    state_.CdbFilePath = kCdb;
    // Has to come before any load: with an empty field map the load fails with
    // kSubscriptOutOfRange, as FailuresAreReportedAndStopTheLoad shows.
    LoadFieldsArray(state_);
  }

  // The data source is a temporary; its record set outlives it through the shared pointer
  // returned. A further call in the same test loads the new content under the same path.
  std::shared_ptr<Recordset> Load(const std::string& content) {
    system_.AddFile(kCdb, content);
    return DataSource1(state_, system_).rsMain;
  }

  // `column` of every record in load order, Null shown as null.
  static std::vector<std::string> Walk(Recordset& rs, std::string_view column) {
    std::vector<std::string> values;
    // Starts with MoveFirst(), so it works from any position and can be repeated, and leaves the
    // record set at its end, not on the record that was current.
    for (rs.MoveFirst(); !rs.Eof(); rs.MoveNext()) values.push_back(Show(rs.Value(column)));
    return values;
  }

  FakeSystem system_;
  DIDiviCommon state_;
};

TEST_F(DataSourceTest, ColumnsFollowTheFieldMap) {
  const std::shared_ptr<Recordset> rs = Load("");
  ASSERT_EQ(rs->ColumnCount(), 36);
  struct Column {
    int index;
    const char* name;
    int type;
    int32_t size;
  };
  const Column columns[] = {
      {0, "REC_ID", kAdChar, 10},    {1, "STATUS", kAdChar, 6},
      {2, "Key", kAdVarChar, 200},   {3, "Title", kAdVarChar, 200},
      {4, "Desc", kAdVarChar, 2000}, {5, "Auth0", kAdVarChar, 200},
      {13, "Due", kAdVarChar, 20},   {16, "Price", kAdVarChar, 100},
      {31, "Pages", kAdVarChar, 10}, {33, "Picture", kAdVarChar, 255},
      {34, "Other1", kAdVarChar, 1}, {35, "Other2", kAdVarChar, 1},
  };
  for (const Column& c : columns) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rs->ColumnName(c.index), c.name);
    EXPECT_EQ(rs->ColumnType(c.index), c.type);
    EXPECT_EQ(rs->ColumnDefinedSize(c.index), c.size);
  }
  // Rows 1 to 31 of the map stand at columns 3 to 33, with the name in cell 1 and the size in cell
  // 2: row 1 is Title at 3, row 31 is Picture at 33.
  for (int row = 1; row <= 31; ++row) {
    EXPECT_EQ(rs->ColumnName(row + 2), state_.FieldMap.Cell(row, 1));
    EXPECT_EQ(rs->ColumnDefinedSize(row + 2), state_.FieldMap.Number(row, 2));
  }
}

TEST_F(DataSourceTest, LoadsEveryRecordLineInFileOrderWithTheFirstCurrent) {
  const std::string file = Fixture("collection.cdb");
  const std::shared_ptr<Recordset> rs = Load(file);
  EXPECT_EQ(rs->RecordCount(), 4);
  // Read before the first Walk(), which moves the position, so this shows where the load itself
  // left it.
  EXPECT_EQ(Show(rs->Value("REC_ID")), "'17'");
  // Identifiers come back as the file writes them: 17 is not padded to the column's size of 10,
  // and the blanks after 3 stay.
  EXPECT_EQ(Walk(*rs, "REC_ID"), (std::vector<std::string>{"'17'", "'2'", "'3         '", "'40'"}));
  EXPECT_EQ(Walk(*rs, "Title"), (std::vector<std::string>{"'A \"Good\" Read'", "'Zebra Tales'",
                                                          "'Three\nLines'", "''"}));
  EXPECT_EQ(Walk(*rs, "Value"), (std::vector<std::string>{"null", "'20'", "'99'", "null"}));
  // Loading writes nothing.
  EXPECT_EQ(system_.Files(), std::vector<std::string>{kCdb});
  EXPECT_EQ(system_.FileContent(kCdb), file);
  EXPECT_TRUE(system_.boxes().empty());
}

TEST_F(DataSourceTest, SkipsLinesThatAreNotRecordLines) {
  // ab and abc fall short of the four characters a record line needs, and #below is passed over
  // though it follows a record.
  const std::shared_ptr<Recordset> rs =
      Load("#RECCNT: 1\r\n\r\nab\r\nabc\r\n1,0x0000,\"k\"\r\n#below\r\n\r\n");
  EXPECT_EQ(Walk(*rs, "Key"), std::vector<std::string>{"'k'"});

  const std::shared_ptr<Recordset> none = Load("#RECCNT: 0\r\n\r\nx\r\nxyz\r");
  EXPECT_EQ(none->RecordCount(), 0);
  EXPECT_TRUE(system_.boxes().empty());
}

// An editor's "save as UTF-8" puts the mark first: it is no part of the first line, whether
// that is a header line or a record; a mark further on is text.
TEST_F(DataSourceTest, AByteOrderMarkBeforeTheFirstLineIsReadPast) {
  const std::string mark = "\xEF\xBB\xBF";
  const std::shared_ptr<Recordset> headed =
      Load(mark + "#TARNOVA PLUS COLLECTION\r\n#RECCNT: 1\r\n1,0x0000,\"k\"\r\n");
  EXPECT_EQ(Walk(*headed, "REC_ID"), std::vector<std::string>{"'1'"});

  const std::shared_ptr<Recordset> first =
      Load(mark + "1,0x0000,\"k\"\r\n" + mark + "2,0x0000,\"l\"");
  // The second mark stands at the start of a line but not of the file, so its three bytes stay in
  // front of the 2.
  EXPECT_EQ(Walk(*first, "REC_ID"), (std::vector<std::string>{"'1'", "'" + mark + "2'"}));

  EXPECT_EQ(Load(mark)->RecordCount(), 0);
  EXPECT_EQ(Load(mark + "\r\n" + "abc")->RecordCount(), 0);
}

TEST_F(DataSourceTest, ALoneCrEndsALineAndALoneLfDoesNot) {
  const std::shared_ptr<Recordset> rs = Load("1,0x0000,\"a\nb\"\r2,0x0000,\"c\"\r\n3,0x0000,\"d\"");
  EXPECT_EQ(Walk(*rs, "Key"), (std::vector<std::string>{"'a\nb'", "'c'", "'d'"}));
}

TEST_F(DataSourceTest, BrokenLinesAreStoredWithTheColumnsTheyHold) {
  const std::shared_ptr<Recordset> rs = Load(
      "1,0x0000,\"k\",\"t\",\"\",\"Ann~Bob~\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"12~15\","
      "\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"\r\n"
      "2,0x0002,\"k2\",\"t2\"\r\n"
      "no comma at all\r\n");
  // The third line has no comma, so not even REC_ID is set, yet it counts as a record. In the
  // second line the fields after the title are lacking and read as null, whereas the first line
  // shows one field filling two columns: 12~15 gives Price 12 and Value 15.
  EXPECT_EQ(Walk(*rs, "REC_ID"), (std::vector<std::string>{"'1'", "'2'", "null"}));
  EXPECT_EQ(Walk(*rs, "Title"), (std::vector<std::string>{"'t'", "'t2'", "null"}));
  EXPECT_EQ(Walk(*rs, "Auth0"), (std::vector<std::string>{"'Ann'", "null", "null"}));
  EXPECT_EQ(Walk(*rs, "Auth1"), (std::vector<std::string>{"'Bob'", "null", "null"}));
  EXPECT_EQ(Walk(*rs, "Price"), (std::vector<std::string>{"'12'", "null", "null"}));
  EXPECT_EQ(Walk(*rs, "Value"), (std::vector<std::string>{"'15'", "null", "null"}));
  EXPECT_TRUE(system_.boxes().empty());
}

TEST_F(DataSourceTest, LargeFilesAreReadAcrossPieces) {
  // Lines of 37 bytes never align with the reader's pieces, so some CR LF pairs are split.
  std::string file;
  const int records = 5000;
  for (int i = 0; i < records; ++i) {
    // Identifiers run from 100000 to 104999, so each line has the same length: 6 + 9 + 6 + 3 + 14
    // + 3 = 41 bytes.
    const std::string id = std::to_string(100000 + i);
    file += id + ",0x0000,\"" + id + "\",\"" + std::string(14, 't') + "\"\r\n";
  }
  const std::shared_ptr<Recordset> rs = Load(file);
  ASSERT_EQ(rs->RecordCount(), records);
  const std::vector<std::string> keys = Walk(*rs, "Key");
  for (int i = 0; i < records; ++i) {
    ASSERT_EQ(keys[static_cast<size_t>(i)], "'" + std::to_string(100000 + i) + "'") << i;
  }
}

// The fake, counting the workers asked for; its workers work on a piece when it is awaited.
class CrewSystem : public FakeSystem {
 public:
  std::unique_ptr<Workers> StartWorkers(size_t /*pieces*/,
                                        std::function<void(size_t)> work) override {
    ++started;
    return std::make_unique<AwaitingWorkers>(std::move(work));
  }
  int started = 0;

 private:
  class AwaitingWorkers : public Workers {
   public:
    explicit AwaitingWorkers(std::function<void(size_t)> work) : work_(std::move(work)) {}
    void Hand(size_t /*n*/) override {}
    // The work on piece n is done here, on the caller's thread, so the test does not depend on
    // timing; a loader that used a piece without awaiting it would find it not done.
    void Await(size_t n) override { work_(n); }

   private:
    std::function<void(size_t)> work_;
  };
};

// A small file is read on the calling thread, without threads to start and join; a file of many
// batches is handed to workers, and gives the records a load without them gives.
TEST_F(DataSourceTest, OnlyAFileOfManyBatchesStartsWorkers) {
  struct Case {
    int records;
    int started;
  };
  // The files come to about 267,000 bytes for 10,000 records and 1,134,000 for 40,000, so the size
  // from which workers start lies between the two.
  for (const Case c : {Case{1, 0}, Case{10'000, 0}, Case{40'000, 1}}) {
    SCOPED_TRACE(std::to_string(c.records) + " records");
    // The header's count stays at 1 for each size, so the number of records must come from the
    // lines.
    std::string file = "#RECCNT: 1\r\n";
    for (int i = 0; i < c.records; ++i) {
      file += std::to_string(i) + ",0x0000,\"" + std::to_string(i % 97) + "\",\"~T" +
              std::to_string(i) + "\"\r\n";
    }
    const std::vector<std::string> alone = Walk(*Load(file), "Title");
    CrewSystem crew;
    crew.AddFile(kCdb, file);
    const std::shared_ptr<Recordset> rs = DataSource1(state_, crew).rsMain;
    EXPECT_EQ(crew.started, c.started);
    ASSERT_EQ(rs->RecordCount(), c.records);
    EXPECT_EQ(Walk(*rs, "Title"), alone);
  }
}

// The fake's files, each telling a size of `hint` bytes however large it is: a file that has
// grown since it was opened, or a system that knows no better.
class HintingSystem : public SystemWrapper {
 public:
  HintingSystem(System* target, uint64_t hint) : SystemWrapper(target), hint_(hint) {}
  std::unique_ptr<SequentialFile> OpenForReading(const std::string& path) override {
    return std::make_unique<HintedFile>(SystemWrapper::OpenForReading(path), hint_);
  }

 private:
  class HintedFile : public SequentialFile {
   public:
    HintedFile(std::unique_ptr<SequentialFile> file, uint64_t hint)
        : file_(std::move(file)), hint_(hint) {}
    size_t Read(char* buffer, size_t n) override { return file_->Read(buffer, n); }
    size_t ReadAt(uint64_t offset, char* buffer, size_t n) override {
      return file_->ReadAt(offset, buffer, n);
    }
    // Reads pass through unchanged and only the size told is replaced, so a difference in the
    // records can come from the hint alone.
    std::optional<uint64_t> SizeHint() const override { return hint_; }
    std::optional<FileStamp> Stamp() const override { return file_->Stamp(); }

   private:
    std::unique_ptr<SequentialFile> file_;
    uint64_t hint_;
  };
  uint64_t hint_;
};

// The room the loader makes follows the size the file tells, and the file is still read to its
// end where it holds more.
TEST_F(DataSourceTest, AFileLargerThanItsSizeHintIsReadWhole) {
  std::string file;
  for (int i = 0; i < 3000; ++i)
    file += std::to_string(i) + ",0x0000,\"k" + std::to_string(i) + "\"\r\n";
  const std::vector<std::string> whole = Walk(*Load(file), "Key");
  ASSERT_EQ(whole.size(), 3000u);
  for (const uint64_t hint : {uint64_t{0}, uint64_t{1}, uint64_t{100}}) {
    HintingSystem hinting(&system_, hint);
    EXPECT_EQ(Walk(*DataSource1(state_, hinting).rsMain, "Key"), whole) << "hint " << hint;
  }
}

// Each case makes its own system and state instead of using the fixture, so that the box count
// starts at zero and a changed field map does not reach the next case.
TEST(DataSourceFailureTest, FailuresAreReportedAndStopTheLoad) {
  struct Case {
    const char* name;
    std::function<void(FaultySystem&, DIDiviCommon&)> arrange;
    int32_t number;
  };
  const Case cases[] = {
      {"missing file", [](FaultySystem&, DIDiviCommon&) {}, kFileNotFound},
      {"field map not built",
       [](FaultySystem&, DIDiviCommon& state) { state.FieldMap = FieldMapTable(); },
       kSubscriptOutOfRange},
      {"file cannot be opened",
       [](FaultySystem& system, DIDiviCommon&) {
         system.FailNext(FileOp::kOpenForReading, kPermissionDenied);
       },
       kPermissionDenied},
      {"read fails",
       [](FaultySystem& system, DIDiviCommon&) {
         system.FailNext(FileOp::kRead, kPathFileAccessError);
       },
       kPathFileAccessError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem files;
    // Every case but the missing file has a file to read.
    if (c.number != kFileNotFound) files.AddFile(kCdb, "1,0x0000,\"k\"\r\n");
    FaultySystem system(&files);
    DIDiviCommon state;
    state.CdbFilePath = kCdb;
    LoadFieldsArray(state);
    // Runs after LoadFieldsArray(), so that a case can replace the finished field map, and before
    // the load, which meets the failure set up by FailNext().
    c.arrange(system, state);
    std::optional<int32_t> abandoned;
    try {
      DataSource1 source(state, system);
      ADD_FAILURE() << "the load returned";
    } catch (const LoadAbandoned& e) {
      abandoned = e.failure().number();
    }
    EXPECT_EQ(abandoned, c.number);
    // Just one box, although the failure also goes up as an exception; fatal otherwise, since the
    // next line takes the first box.
    ASSERT_EQ(files.boxes().size(), 1u);
    const FakeSystem::Box& box = files.boxes()[0];
    EXPECT_EQ(box.title, "Error");
    EXPECT_NE(box.text.find("loading data source 1"), std::string::npos) << box.text;
    EXPECT_NE(box.text.find("Filename = " + kCdb), std::string::npos) << box.text;
    EXPECT_NE(box.text.find(std::to_string(c.number)), std::string::npos) << box.text;
  }
}

TEST_F(DataSourceTest, DataMemberRequestsGetTheRecordSet) {
  system_.AddFile(kCdb, "1,0x0000,\"k\"\r\n");
  const DataSource1 source(state_, system_);
  for (const char* member : {"", "rsMain", "anything"}) {
    std::shared_ptr<Recordset> data;
    source.Class_GetDataMember(member, &data);
    // Compares pointers: whatever the name, even an empty one, the caller shares the same record
    // set and gets no copy.
    EXPECT_EQ(data, source.rsMain) << member;
  }
}

}  // namespace
}  // namespace tarnova
