// Faults in the writes of whole sync runs: a crash after any write, a write-back step that fails,
// a disk that fills up. Whatever happens, the CDB file is the old one or the new one, whole; no
// temporary file outlives a run that ended; and a failure never ends as success.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/module_state.h"
#include "extension/didivi_tarnova.h"
#include "platform/error.h"
#include "support/cdb_text.h"
#include "support/fake_device.h"
#include "support/fake_system.h"

namespace tarnova {
namespace {

using testing::FakeDevice;
using testing::FakeSystem;
using testing::FaultySystem;
using testing::FileOp;

const std::string kKey = "Software\\Ostrowickware\\Tarnova";
const std::string kData = "C:\\Users\\Ann\\Documents\\Tarnova\\";
const std::string kCdb = kData + "TarnovaMain.cdb";
const std::string kLog = kData + "synclog.txt";

// A collection large enough that the write-back hands the file several pieces, in few records:
// one marked changed, one marked deleted, the rest unchanged.
std::string OldCdb() {
  std::string file = testing::CdbHeader(40);
  for (int id = 1; id <= 40; ++id) {
    const char* status = id == 7 ? "0x0004" : id == 9 ? "0x0002" : "0x0000";
    file += std::to_string(id) + "," + status + ",\"key " + std::to_string(id) + "\",\"" +
            std::string(6000, 't') + "\",\"\",\"Ann~\"";
    for (int field = 7; field <= 30; ++field) file += ",\"\"";
    file += "\r\n";
  }
  return file;
}

// The PC side: settings, data folder and files; built afresh, from the files of another, after a
// crash, as a restarted machine would find them.
std::unique_ptr<FakeSystem> MakePc(const FakeSystem* files_from = nullptr) {
  auto system = std::make_unique<FakeSystem>();
  system->SetRegistryString(kKey, "install_type", "BB");
  system->AddFolder(kData);
  if (files_from == nullptr) {
    system->AddFile(kCdb, OldCdb());
  } else {
    for (const std::string& path : files_from->Files()) {
      system->AddFile(path, *files_from->FileContent(path));
    }
  }
  return system;
}

RunResult Sync(System& system, FakeDevice& device, DIDiviCommon& state) {
  DIDiviTarnova extension(state, system);
  return extension.Process(device.utility(), device.access());
}

bool IsTemporary(const std::string& path) { return path.starts_with(kCdb + ".tarnova-"); }

// A disk of a fixed size, counted over the files the FakeSystem holds: a write that does not fit
// fails, and so does the flush or close of a file that still holds what did not fit. Removing
// or emptying a file gives its room back, as a real disk does. It notes, for every write that
// fits, its file, its size and the room in use before it.
class Disk : public SystemWrapper {
 public:
  struct Write {
    std::string path;
    size_t bytes;
    size_t used_before;
  };

  // Counts the room in use over `files`, reached through `target`.
  Disk(System* target, const FakeSystem* files, size_t capacity)
      : SystemWrapper(target), pc_(files), capacity_(capacity) {}
  const std::vector<Write>& writes() const { return writes_; }

  std::unique_ptr<WritableFile> OpenWritten(const std::string& path, WriteMode mode) override {
    return std::make_unique<File>(this, path, SystemWrapper::OpenWritten(path, mode));
  }
  std::unique_ptr<WritableFile> CreateExclusive(const std::string& path) override {
    return std::make_unique<File>(this, path, SystemWrapper::CreateExclusive(path));
  }

 private:
  size_t Used() const {
    size_t used = 0;
    for (const std::string& path : pc_->Files()) used += pc_->FileContent(path)->size();
    return used;
  }

  class File : public WritableFile {
   public:
    File(Disk* disk, std::string path, std::unique_ptr<WritableFile> file)
        : disk_(disk), path_(std::move(path)), file_(std::move(file)) {}
    void Append(std::string_view data) override {
      const size_t used = disk_->Used();
      if (used + data.size() > disk_->capacity_) {
        lost_ = true;
        throw Error(kDiskFull);
      }
      file_->Append(data);
      disk_->writes_.push_back({path_, data.size(), used});
    }
    void Flush() override {
      if (lost_) throw Error(kDiskFull);
      file_->Flush();
    }
    void Close() override {
      file_->Close();
      if (lost_) throw Error(kDiskFull);
    }

   private:
    Disk* disk_;
    std::string path_;
    std::unique_ptr<WritableFile> file_;
    bool lost_ = false;
  };

  const FakeSystem* pc_;
  size_t capacity_;
  std::vector<Write> writes_;
};

// What a run without faults does: the file it writes, its log, and the order of its writes.
struct CleanRun {
  CleanRun() {
    const std::unique_ptr<FakeSystem> system = MakePc();
    Disk disk(system.get(), system.get(), SIZE_MAX);
    FakeDevice device;
    device.AddDatabase("Tarnova");
    DIDiviCommon state;
    EXPECT_EQ(Sync(disk, device, state).outcome, RunOutcome::kSynced);
    new_cdb = *system->FileContent(kCdb);
    log = *system->FileContent(kLog);
    writes = disk.writes();
    size_t appends = 0;
    for (const std::string& event : system->timeline()) {
      appends += event.starts_with("append ");
      if (event.starts_with("replace ")) replaced_after = appends;
    }
  }
  // What the log holds when the `k`-th write (from 1) of the run and those after it are lost.
  std::string LogBefore(size_t k) const {
    size_t bytes = 0;
    for (size_t i = 0; i + 1 < k; ++i) bytes += writes[i].path == kLog ? writes[i].bytes : 0;
    return log.substr(0, bytes);
  }

  std::string new_cdb;
  std::string log;
  std::vector<Disk::Write> writes;  // in order
  size_t replaced_after = 0;        // writes done before the new file took the old one's place
};

const CleanRun& Clean() {
  static const CleanRun run;
  return run;
}

TEST(WriteFaultsTest, TheCleanRunRewritesTheFileInSeveralPieces) {
  const CleanRun& clean = Clean();
  EXPECT_NE(clean.new_cdb, OldCdb());
  EXPECT_GE(std::count_if(clean.writes.begin(), clean.writes.end(),
                          [](const Disk::Write& w) { return IsTemporary(w.path); }),
            3);
  EXPECT_GT(clean.replaced_after, 0u);
  EXPECT_LT(clean.replaced_after, clean.writes.size());
}

TEST(WriteFaultsTest, ACrashAfterAnyWriteLeavesTheOldOrTheNewFileAndTheNextRunFinishes) {
  const CleanRun& clean = Clean();
  for (size_t k = 1; k <= clean.writes.size(); ++k) {
    SCOPED_TRACE("crash after write " + std::to_string(k) + " of " + clean.writes[k - 1].path);
    const std::unique_ptr<FakeSystem> crashed = MakePc();
    FakeDevice device;
    device.AddDatabase("Tarnova");
    {
      DIDiviCommon state;
      FaultySystem crashing(crashed.get());
      crashing.CrashAfterAppends(static_cast<int>(k));
      EXPECT_THROW(Sync(crashing, device, state), testing::SimulatedCrash);
    }
    EXPECT_EQ(crashed->FileContent(kCdb), k > clean.replaced_after ? clean.new_cdb : OldCdb());

    // A killed run may leave its temporary file; the next run writes one of its own and leaves
    // no other.
    EXPECT_LE(crashed->Temporaries().size(), 1u);
    const std::unique_ptr<FakeSystem> restarted = MakePc(crashed.get());
    DIDiviCommon state;
    EXPECT_TRUE(Sync(*restarted, device, state).succeeded());
    EXPECT_EQ(restarted->FileContent(kCdb), clean.new_cdb);
    EXPECT_EQ(restarted->Temporaries(), crashed->Temporaries());
    EXPECT_EQ(device.database(0).records.size(), 39u);
  }
}

TEST(WriteFaultsTest, AFailedWriteBackStepKeepsTheOldFileAndTheNextRunWritesIt) {
  struct Case {
    const char* step;
    FileOp op;
    int skip;
  };
  const Case cases[] = {
      {"create the temporary file", FileOp::kCreateExclusive, 0},
      {"a write in the middle", FileOp::kAppend, 1},
      {"flush", FileOp::kFlush, 0},
      {"close", FileOp::kClose, 0},
      {"replace", FileOp::kReplace, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    const std::unique_ptr<FakeSystem> system = MakePc();
    FakeDevice device;
    device.AddDatabase("Tarnova");
    DIDiviCommon state;
    // An I/O error: a full disk would have the file written in place instead.
    FaultySystem faulty(system.get());
    faulty.FailNext(c.op, kPathFileAccessError, c.skip, ".tmp");

    EXPECT_EQ(Sync(faulty, device, state).outcome, RunOutcome::kSynced);
    EXPECT_EQ(system->FileContent(kCdb), OldCdb());
    EXPECT_EQ(system->Files(), (std::vector<std::string>{kCdb, kLog}));
    EXPECT_THAT(system->FileContent(kLog).value_or(""),
                ::testing::HasSubstr(
                    "\r\n     Could not write the PC database: Path/File access error\r\n"));

    // The old file keeps its marks, so the same host's next run does the write-back again.
    EXPECT_EQ(Sync(*system, device, state).outcome, RunOutcome::kSynced);
    EXPECT_EQ(system->FileContent(kCdb), Clean().new_cdb);
    EXPECT_EQ(system->Files(), (std::vector<std::string>{kCdb, kLog}));
    EXPECT_EQ(system->open_files(), 0);
  }
}

TEST(WriteFaultsTest, AFullDiskDuringARunGoesToTheErrorHandler) {
  const CleanRun& clean = Clean();
  const std::string message = "Encountered an error during synchronization: (61) - Disk full";
  for (const bool stays_full : {false, true}) {
    for (size_t k = 1; k <= clean.writes.size(); ++k) {
      const Disk::Write& write = clean.writes[k - 1];
      // A single failed write of the CDB file is the write-back's own affair (above).
      if (!stays_full && write.path != kLog) continue;
      SCOPED_TRACE((stays_full ? "full from write " : "only write ") + std::to_string(k) + " (" +
                   write.path + ")");
      const std::unique_ptr<FakeSystem> pc = MakePc();
      pc->SetLastSystemError(112);
      // Write k is the first that does not fit, when every write before it fits a disk that
      // size (the rewritten collection is smaller, so later writes may find more room).
      const size_t capacity = write.used_before + write.bytes - 1;
      if (stays_full && std::any_of(clean.writes.begin(), clean.writes.begin() + (k - 1),
                                    [capacity](const Disk::Write& w) {
                                      return w.used_before + w.bytes > capacity;
                                    })) {
        continue;
      }
      FaultySystem faulty(pc.get());
      Disk disk(&faulty, pc.get(), stays_full ? capacity : SIZE_MAX);
      if (!stays_full) faulty.FailNext(FileOp::kAppend, kDiskFull, static_cast<int>(k - 1));
      FakeDevice device;
      device.AddDatabase("Tarnova");
      DIDiviCommon state;

      if (IsTemporary(write.path)) {
        // Room for the new collection but not for a second copy: it is written in place.
        EXPECT_EQ(Sync(disk, device, state).outcome, RunOutcome::kSynced);
        EXPECT_EQ(pc->FileContent(kCdb), clean.new_cdb);
        EXPECT_EQ(pc->FileContent(kLog), clean.log);
        EXPECT_TRUE(pc->boxes().empty());
        EXPECT_EQ(pc->Files(), (std::vector<std::string>{kCdb, kLog}));
        continue;
      }
      std::string expected_log = clean.LogBefore(k);
      if (stays_full) {
        // The handler cannot write its line either: that failure reaches the host.
        EXPECT_EQ(testing::ErrorNumberOf([&] { Sync(disk, device, state); }), kDiskFull);
      } else {
        const RunResult result = Sync(disk, device, state);
        EXPECT_EQ(result.outcome, RunOutcome::kFailed);
        ASSERT_TRUE(result.failure.has_value());
        EXPECT_EQ(result.failure->number(), kDiskFull);
        expected_log += message + " (Last DLL Err = 112; Err Source = TarnovaDIDivi)\r\n";
      }
      ASSERT_EQ(pc->boxes().size(), 1u);
      EXPECT_EQ(pc->boxes()[0].title, "Data Synchronization Error");
      EXPECT_EQ(pc->boxes()[0].text, message);
      EXPECT_EQ(pc->FileContent(kLog), expected_log);
      EXPECT_FALSE(state.Log.is_open());
      EXPECT_EQ(pc->open_files(), 0);
      EXPECT_EQ(pc->FileContent(kCdb), k > clean.replaced_after ? clean.new_cdb : OldCdb());
      EXPECT_EQ(pc->Files(), (std::vector<std::string>{kCdb, kLog}));
    }
  }
}

TEST(WriteFaultsTest, ALogThatCannotBeClosedAtTheEndIsNoSuccess) {
  const std::unique_ptr<FakeSystem> pc = MakePc();
  FakeDevice device;
  device.AddDatabase("Tarnova");
  DIDiviCommon state;
  FaultySystem faulty(pc.get());
  faulty.FailNext(FileOp::kClose, kDiskFull, 0, "synclog");

  EXPECT_NE(testing::ErrorNumberOf([&] { Sync(faulty, device, state); }), 0);
  ASSERT_EQ(pc->boxes().size(), 1u);
  EXPECT_EQ(pc->boxes()[0].text, "Encountered an error during synchronization: (61) - Disk full");
  EXPECT_EQ(pc->FileContent(kCdb), Clean().new_cdb);
  EXPECT_EQ(pc->open_files(), 0);
}

}  // namespace
}  // namespace tarnova
