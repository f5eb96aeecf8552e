// The load and the write-back with their work on threads give what they give on one.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/module_state.h"
#include "pcdb/cdb_lines.h"
#include "pcdb/data_source.h"
#include "pcdb/saver.h"
#include "posix/workers.h"
#include "support/fake_system.h"
#include "support/faulty_system.h"
#include "support/recordset_helpers.h"

namespace tarnova {
namespace {

using testing::FakeSystem;

const std::string kCdb = "C:\\Data\\TarnovaMain.cdb";

// The fake's files, with the work of RunInOrder() on threads.
class ThreadedSystem : public SystemWrapper {
 public:
  explicit ThreadedSystem(System* target) : SystemWrapper(target) {}
  std::unique_ptr<Workers> StartWorkers(size_t pieces, std::function<void(size_t)> work) override {
    ++started;
    return StartQuietWorkers(3, pieces, std::move(work));
  }
  int started = 0;
};

// The state of a run on the collection at kCdb.
void Prepare(DIDiviCommon& state) {
  state.CdbFilePath = kCdb;
  LoadFieldsArray(state);
}

// Every column of every record, in load order.
std::vector<std::string> Records(System& system) {
  DIDiviCommon state;
  Prepare(state);
  const std::shared_ptr<Recordset> rs = DataSource1(state, system).rsMain;
  std::vector<std::string> cells;
  for (rs->MoveFirst(); !rs->Eof(); rs->MoveNext()) {
    for (int c = 0; c < rs->ColumnCount(); ++c) cells.push_back(testing::Show(rs->Value(c)));
  }
  return cells;
}

// A collection of header lines and record lines full of what the reader must undo or split:
// doubled and lone quotation marks, tildes, line-break markers, separators inside fields, lines
// ended by CR, CR LF or not at all, lone LFs, and lines longer than the loader's pieces.
std::string Collection(unsigned seed, int lines) {
  std::mt19937 random(seed);
  const auto pick = [&random](int n) {
    return static_cast<int>(random() % static_cast<unsigned>(n));
  };
  static const std::string kBits[] = {"a",   "Book",  "\"\"", "\"", "~",
                                      "\\n", "\",\"", ",",    " ",  "\n"};
  std::string text = "#RECCNT: 1\r\n#FLDCNT: 28\r\n";
  for (int line = 0; line < lines; ++line) {
    if (pick(20) == 0) text += "#FLDNUM:" + std::to_string(line) + " TYPE:S SIZE:0";
    text += std::to_string(line) + ",0x000" + std::to_string(pick(4)) + ",\"";
    const int fields = pick(35);
    for (int field = 0; field < fields; ++field) {
      const int bits = pick(500) == 0 ? 40'000 : pick(12);
      for (int bit = 0; bit < bits; ++bit) text += kBits[pick(10)];
      text += "\",\"";
    }
    text += "\"";
    static const std::string kEnds[] = {"\r\n", "\r\n", "\r", "\r\n\r\n"};
    if (line + 1 < lines || pick(2) == 0) text += kEnds[pick(4)];
  }
  return text;
}

TEST(ThreadedLoadTest, GivesTheRecordsOfALoadOnOneThread) {
  for (const unsigned seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    FakeSystem files;
    files.AddFile(kCdb, Collection(seed, 1500));
    const std::vector<std::string> here = Records(files);
    ThreadedSystem threaded(&files);
    EXPECT_EQ(Records(threaded), here);
    EXPECT_EQ(threaded.started, 1);
    EXPECT_GT(here.size(), 1000u);
  }
}

// The file that a write-back of `collection` leaves, the records loaded and written back
// through `system`, its files the fake's.
std::string WrittenBack(const std::string& collection, bool threaded) {
  FakeSystem files;
  files.AddFile(kCdb, collection);
  ThreadedSystem threads(&files);
  System& system = threaded ? static_cast<System&>(threads) : files;
  DIDiviCommon state;
  Prepare(state);
  state.PcDataSource = std::make_shared<DataSource1>(state, system);
  const SaveResult result = save_cdbs(state, system);
  EXPECT_TRUE(result.written) << result.reason;
  return files.FileContent(kCdb).value_or("(none)");
}

// The record lines of a collection, each ended by CR LF.
std::string RecordLines(const std::string& collection) {
  std::string lines;
  ForEachLineOf(collection, [&lines](std::string_view line) {
    if (IsRecordLine(line)) lines.append(line).append("\r\n");
  });
  return lines;
}

// Every line of the collection is kept as it was read, whichever batch and thread it went
// through: the lines the records cannot hold are copied from where they lie in the file.
TEST(ThreadedWriteBackTest, WritesTheFileOfAWriteBackOnOneThread) {
  for (const unsigned seed : {5u, 6u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::string collection = Collection(seed, 1500);
    const std::string here = WrittenBack(collection, false);
    EXPECT_EQ(WrittenBack(collection, true), here);
    const std::string last_header_line = "\r\n#FLDNUM:28 TYPE:S SIZE:0\r\n";
    const size_t header_end = here.find(last_header_line);
    ASSERT_NE(header_end, std::string::npos);
    EXPECT_TRUE(here.substr(header_end + last_header_line.size()) == RecordLines(collection));
  }
}

// Threads only for a collection of several batches: a small one is written back on the calling
// thread alone, to the same file.
TEST(ThreadedWriteBackTest, ASmallCollectionIsWrittenBackWithoutThreads) {
  const struct {
    int lines;
    int started;
  } cases[] = {{30, 0}, {1500, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    const std::string collection = Collection(8, c.lines);
    FakeSystem files;
    files.AddFile(kCdb, collection);
    ThreadedSystem system(&files);
    DIDiviCommon state;
    Prepare(state);
    state.PcDataSource = std::make_shared<DataSource1>(state, system);
    system.started = 0;
    EXPECT_TRUE(save_cdbs(state, system).written);
    EXPECT_EQ(system.started, c.started);
    EXPECT_EQ(files.FileContent(kCdb), WrittenBack(collection, false));
  }
}

// A read that fails with batches under way on the threads stops the load as it does on one
// thread; a write that fails with lines being formed on them leaves the old file.
TEST(ThreadedFailureTest, AFailedReadOrWriteEndsTheWorkAsOnOneThread) {
  const std::string collection = Collection(7, 1500);
  ASSERT_GT(collection.size(), 8u << 16);  // reads to come after the failing one
  {
    FakeSystem files;
    files.AddFile(kCdb, collection);
    testing::FaultySystem faulty(&files);
    faulty.FailNext(testing::FileOp::kRead, kPathFileAccessError, 3);
    ThreadedSystem system(&faulty);
    DIDiviCommon state;
    Prepare(state);
    std::optional<int32_t> abandoned;
    try {
      DataSource1 source(state, system);
    } catch (const LoadAbandoned& e) {
      abandoned = e.failure().number();
    }
    EXPECT_EQ(abandoned, kPathFileAccessError);
    EXPECT_EQ(files.boxes().size(), 1u);
  }
  {
    FakeSystem files;
    files.AddFile(kCdb, collection);
    testing::FaultySystem faulty(&files);
    ThreadedSystem system(&faulty);
    DIDiviCommon state;
    Prepare(state);
    state.PcDataSource = std::make_shared<DataSource1>(state, system);
    faulty.FailNext(testing::FileOp::kAppend, kPathFileAccessError, 3);
    const SaveResult result = save_cdbs(state, system);
    EXPECT_FALSE(result.written);
    EXPECT_NE(result.reason.find("access error"), std::string::npos) << result.reason;
    EXPECT_EQ(files.FileContent(kCdb), collection);
  }
}

}  // namespace
}  // namespace tarnova
