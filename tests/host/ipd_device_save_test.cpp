// Faults in the write of tarnova-host's device file: each step of the write failed in turn, on
// real files, and a crash after the write. The device file is always the old one or the new
// one, whole; a failure reaches the caller; a later write puts the new file in place.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/ipd_device.h"
#include "host/ipd_file.h"
#include "platform/error.h"
#include "posix/posix_system.h"
#include "support/fake_system.h"
#include "support/host_files.h"
#include "support/scratch_folder.h"

namespace tarnova {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// The device file before the sync: three databases whose records interleave.
const std::string& OldFile() {
  static const std::string bytes =
      BytesOf(std::string(TARNOVA_FIXTURES) + "/ipd/other_databases.ipd");
  return bytes;
}

// The device of the fixture after a sync: its product database (the second) emptied and given
// one new record.
std::shared_ptr<IpdDevice> SyncedDevice() {
  std::shared_ptr<IpdDevice> device = IpdDevice::Create(ParseIpd(OldFile()));
  std::unique_ptr<DeviceDatabaseEnumerator> walk = device->Access()->GetDatabaseList()->Enumerate();
  walk->Next();
  auto tarnova = std::dynamic_pointer_cast<DeviceDatabase>(walk->Next());
  tarnova->ClearDataA();
  tarnova->ClearDataB();
  std::shared_ptr<DeviceRecord> record = tarnova->GetRecordList(3)->NewRecord();
  std::shared_ptr<DeviceField> field = record->GetFieldList()->NewField();
  field->SetNumber(1);
  field->SetData("New\0"s);
  record->CompleteRecord();
  return device;
}

class IpdWriteFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.emplace("ipd_write_faults_test");
    dir_ = scratch_->path();
    path_ = dir_ + "/device.ipd";
  }
  void TearDown() override { scratch_.reset(); }

  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  std::optional<ScratchFolder> scratch_;
  std::string dir_;
  std::string path_;
  const std::unique_ptr<System> system_owner_ = NewPosixSystem(PosixSystemOptions{});
  System& system_ = *system_owner_;
};

TEST_F(IpdWriteFaultsTest, EachFailedStepLeavesTheOldFileAndReachesTheCaller) {
  const std::shared_ptr<IpdDevice> device = SyncedDevice();
  const std::string new_file = SerializeIpd(device->file());
  ASSERT_NE(new_file, OldFile());
  struct Case {
    const char* name;
    testing::FileOp op;
  };
  const Case cases[] = {{"create the temporary file", testing::FileOp::kCreateExclusive},
                        {"write", testing::FileOp::kAppend},
                        {"flush", testing::FileOp::kFlush},
                        {"close", testing::FileOp::kClose},
                        {"replace", testing::FileOp::kReplace}};
  for (const Case& c : cases) {
    for (const bool removal_fails : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (removal_fails ? ", the clean-up fails too" : ""));
      // A temporary file that an earlier case could not remove goes too.
      for (const fs::directory_entry& entry : fs::directory_iterator(dir_)) fs::remove(entry);
      std::ofstream(path_, std::ios::binary | std::ios::trunc) << OldFile();
      // An I/O error, each time the step comes.
      testing::FaultySystem faulty(&system_);
      faulty.FailAlways(c.op, kPathFileAccessError);
      if (removal_fails) faulty.FailAlways(testing::FileOp::kRemove, kPathFileAccessError);

      EXPECT_EQ(testing::ErrorNumberOf([&] { device->Save(faulty, path_); }), kPathFileAccessError);
      EXPECT_EQ(BytesOf(path_), OldFile());
      const std::vector<std::string> left = Listing();
      if (!removal_fails) {
        EXPECT_THAT(left, ::testing::ElementsAre("device.ipd"));
      }

      // The device still holds the change; the next write puts it in place, beside what the
      // failed write could not remove.
      EXPECT_TRUE(device->Save(system_, path_));
      EXPECT_EQ(BytesOf(path_), new_file);
      EXPECT_THAT(Listing(), ::testing::UnorderedElementsAreArray(left));
    }
  }
}

TEST(IpdWriteCrashTest, ACrashAfterTheWriteLeavesTheOldFileAndTheNextWriteFinishes) {
  const std::string path = "C:\\Device\\device.ipd";
  const std::shared_ptr<IpdDevice> device = SyncedDevice();
  testing::FakeSystem crashed;
  crashed.AddFile(path, OldFile());
  testing::FaultySystem crashing(&crashed);
  crashing.CrashAfterAppends(1);
  EXPECT_THROW(device->Save(crashing, path), testing::SimulatedCrash);
  EXPECT_EQ(crashed.FileContent(path), OldFile());

  testing::FakeSystem restarted;
  for (const std::string& file : crashed.Files()) {
    restarted.AddFile(file, *crashed.FileContent(file));
  }
  EXPECT_TRUE(device->Save(restarted, path));
  EXPECT_EQ(restarted.FileContent(path), SerializeIpd(device->file()));
  EXPECT_EQ(restarted.Temporaries(), crashed.Temporaries());
  EXPECT_EQ(restarted.open_files(), 0);
}

}  // namespace
}  // namespace tarnova
