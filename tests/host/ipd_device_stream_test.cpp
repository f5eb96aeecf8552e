// A device whose new records go straight to its new file (StreamTo) saves the very bytes that a
// device holding them would, and fails as safely.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "host/ipd_device.h"
#include "posix/posix_system.h"
#include "posix/write_behind.h"
#include "support/fake_system.h"
#include "support/faulty_system.h"
#include "support/host_files.h"
#include "support/scratch_folder.h"

namespace tarnova {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using namespace std::string_literals;

// The databases by name.
std::shared_ptr<DeviceDatabase> Database(DeviceAccess& access, const std::string& name) {
  std::unique_ptr<DeviceDatabaseEnumerator> walk = access.GetDatabaseList()->Enumerate();
  while (std::shared_ptr<HostObject> next = walk->Next()) {
    auto db = std::dynamic_pointer_cast<DeviceDatabase>(next);
    if (db->Name() == name) return db;
  }
  ADD_FAILURE() << "no database " << name;
  return nullptr;
}

void AddRecord(DeviceDatabase& db, const std::string& key) {
  std::shared_ptr<DeviceRecord> record = db.GetRecordList(3)->NewRecord();
  std::shared_ptr<DeviceFieldList> list = record->GetFieldList();
  for (const auto& [number, data] : {std::pair{int16_t{0}, "\0"s}, {int16_t{1}, key + '\0'}}) {
    std::shared_ptr<DeviceField> field = list->NewField();
    field->SetNumber(number);
    field->SetData(data);
  }
  record->CompleteRecord();
}

class IpdStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.emplace("ipd_stream_test");
    dir_ = scratch_->path();
  }
  void TearDown() override { scratch_.reset(); }

  // The files of the folder other than `path`: the temporaries.
  std::vector<std::string> Others(const std::string& path) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      if (entry.path() != path) names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // `fixture` (or no file) at `name` in the folder; returns its path.
  std::string Place(const std::string& fixture, const std::string& name) {
    const std::string path = dir_ + "/" + name;
    if (!fixture.empty()) fs::copy_file(IpdFixture(fixture), path);
    return path;
  }

  // `device` loaded from `path`, streaming through `system`, and its product database emptied.
  static std::shared_ptr<DeviceDatabase> Emptied(std::shared_ptr<IpdDevice>& device,
                                                 const std::string& path, System& system) {
    device = IpdDevice::Load(HostFiles(), path);
    device->StreamTo(system, path);
    std::shared_ptr<DeviceDatabase> tarnova = Database(*device->Access(), "Tarnova");
    tarnova->ClearDataA();
    tarnova->ClearDataB();
    return tarnova;
  }

  std::optional<ScratchFolder> scratch_;
  std::string dir_;
  const std::unique_ptr<System> system_owner_ = NewPosixSystem(PosixSystemOptions{});
  System& system_ = *system_owner_;
};

TEST_F(IpdStreamTest, AStreamedFileIsTheFileAHeldDeviceWouldSave) {
  struct Case {
    std::string name;
    std::string fixture;  // empty: no file yet
    std::function<void(DeviceAccess&)> run;
  };
  const auto sync = [](int records) {
    return [records](DeviceAccess& access) {
      std::shared_ptr<DeviceDatabase> tarnova = Database(access, "Tarnova");
      tarnova->ClearDataA();
      tarnova->ClearDataB();
      for (int i = 0; i < records; ++i) AddRecord(*tarnova, "Book " + std::to_string(i));
      EXPECT_EQ(tarnova->RecordCount(), records);
    };
  };
  const Case cases[] = {
      {"a fresh device", "", sync(3)},
      {"an empty database", "empty_tarnova.ipd", sync(3)},
      {"interleaved databases", "other_databases.ipd", sync(5)},
      // As many new records as old ones: still one run, not the old ones' places.
      {"as many as before", "other_databases.ipd", sync(2)},
      {"records of no database", "no_database_records.ipd", sync(4)},
      {"emptied again", "other_databases.ipd",
       [&](DeviceAccess& access) {
         sync(3)(access);
         sync(1)(access);
       }},
      // Another database changing takes the streamed records back into memory.
      {"another database changes", "other_databases.ipd",
       [&](DeviceAccess& access) {
         sync(3)(access);
         AddRecord(*Database(access, "Memos"), "memo");
         AddRecord(*Database(access, "Tarnova"), "after the memo");
         EXPECT_EQ(Database(access, "Tarnova")->RecordCount(), 4);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    // Read whole into memory; read from the file, which keeps the fields until they are
    // copied; and the same streamed.
    const std::string memory_path = Place(c.fixture, "memory.ipd");
    const std::string held_path = Place(c.fixture, "held.ipd");
    const std::string streamed_path = Place(c.fixture, "streamed.ipd");
    std::shared_ptr<IpdDevice> memory = c.fixture.empty()
                                            ? IpdDevice::Load(HostFiles(), memory_path)
                                            : IpdDevice::Create(ParseIpd(BytesOf(memory_path)));
    std::shared_ptr<IpdDevice> held = IpdDevice::Load(HostFiles(), held_path);
    std::shared_ptr<IpdDevice> streamed = IpdDevice::Load(HostFiles(), streamed_path);
    streamed->StreamTo(system_, streamed_path);
    c.run(*memory->Access());
    c.run(*held->Access());
    c.run(*streamed->Access());
    ASSERT_TRUE(memory->Save(system_, memory_path));
    ASSERT_TRUE(held->Save(system_, held_path));
    ASSERT_TRUE(streamed->Save(system_, streamed_path));
    EXPECT_EQ(BytesOf(held_path), BytesOf(memory_path));
    EXPECT_EQ(BytesOf(streamed_path), BytesOf(memory_path));
    EXPECT_THAT(Others(streamed_path), ::testing::UnorderedElementsAre("held.ipd", "memory.ipd"));
  }
}

TEST_F(IpdStreamTest, TheRecordsAreInTheNewFileAsTheyAreStoredAndNotInMemory) {
  const std::string path = Place("other_databases.ipd", "device.ipd");
  std::shared_ptr<IpdDevice> device;
  std::shared_ptr<DeviceDatabase> tarnova = Emptied(device, path, system_);
  // About 6 MB of records: past the file's few buffers, most of them have reached the file.
  const std::string title(1000, 'T');
  constexpr size_t kRecords = 6000;
  for (size_t i = 0; i < kRecords; ++i) AddRecord(*tarnova, title + std::to_string(i));
  const std::vector<std::string> temporaries = Others(path);
  ASSERT_EQ(temporaries.size(), 1u);
  EXPECT_GT(fs::file_size(dir_ + "/" + temporaries[0]),
            kRecords * title.size() - WriteBehind::kMostHeld);
  EXPECT_TRUE(device->file().databases[1].records.empty());
  EXPECT_EQ(BytesOf(path), BytesOf(IpdFixture("other_databases.ipd")));

  // Saved, the records are in the file alone: a second save would lose them.
  ASSERT_TRUE(device->Save(system_, path));
  EXPECT_FALSE(device->Save(system_, path));
  EXPECT_EQ(ParseIpd(BytesOf(path)).databases[1].records.size(), kRecords);
  EXPECT_TRUE(Others(path).empty());
}

TEST_F(IpdStreamTest, AStreamStoppedBeforeItIsSavedTakesItsFileWithIt) {
  const std::string path = Place("other_databases.ipd", "device.ipd");
  std::shared_ptr<IpdDevice> device = IpdDevice::Load(HostFiles(), path);
  device->StreamTo(system_, path);
  std::shared_ptr<DeviceDatabase> tarnova = Database(*device->Access(), "Tarnova");
  tarnova->ClearDataA();
  AddRecord(*tarnova, "one");
  ASSERT_EQ(Others(path).size(), 1u);
  device->StopStreaming();
  EXPECT_TRUE(Others(path).empty());
  EXPECT_THAT(testing::CaughtError([&] { device->Save(system_, path); })->description(),
              HasSubstr("gone with its stream"));
  EXPECT_EQ(BytesOf(path), BytesOf(IpdFixture("other_databases.ipd")));
}

TEST_F(IpdStreamTest, AFailedWriteFailsTheRecordAndTheDeviceIsNotSaved) {
  const std::string path = Place("other_databases.ipd", "device.ipd");
  testing::FaultySystem failing(&system_);
  // The file's head is written at the first record (two pieces: the header, the record of
  // another database copied from the file), then two records; the third record fails.
  failing.FailNext(testing::FileOp::kAppend, kDiskFull, 2 + 2, ".tarnova-");
  std::shared_ptr<IpdDevice> device;
  std::shared_ptr<DeviceDatabase> tarnova = Emptied(device, path, failing);
  AddRecord(*tarnova, "one");
  AddRecord(*tarnova, "two");
  const std::optional<Error> failure = testing::CaughtError([&] { AddRecord(*tarnova, "three"); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->number(), kDiskFull);
  EXPECT_THAT(failure->description(), HasSubstr("The device file could not be written"));
  // The records after it would leave a gap: none is taken, and nothing is saved.
  EXPECT_EQ(testing::ErrorNumberOf([&] { AddRecord(*tarnova, "four"); }), kDiskFull);
  EXPECT_EQ(testing::ErrorNumberOf([&] { device->Save(failing, path); }), kDiskFull);
  EXPECT_EQ(BytesOf(path), BytesOf(IpdFixture("other_databases.ipd")));
  device->StopStreaming();
  EXPECT_TRUE(Others(path).empty());
}

TEST_F(IpdStreamTest, WhereNoNewFileCanBeMadeTheRecordsAreHeld) {
  const std::string path = Place("other_databases.ipd", "device.ipd");
  testing::FaultySystem failing(&system_);
  failing.FailNext(testing::FileOp::kCreateExclusive, kPermissionDenied);
  std::shared_ptr<IpdDevice> device;
  std::shared_ptr<DeviceDatabase> tarnova = Emptied(device, path, failing);
  AddRecord(*tarnova, "one");
  AddRecord(*tarnova, "two");
  EXPECT_EQ(device->file().databases[1].records.size(), 2u);
  EXPECT_TRUE(Others(path).empty());
  ASSERT_TRUE(device->Save(system_, path));
  EXPECT_EQ(ParseIpd(BytesOf(path)).databases[1].records.size(), 2u);
}

// Made durable ahead while more records come: the same file, and a failure of that work fails
// the save, as one at the save would.
TEST_F(IpdStreamTest, WhatIsMadeDurableAheadIsSavedAsAnyStream) {
  const std::string held_path = Place("other_databases.ipd", "held.ipd");
  const std::string path = Place("other_databases.ipd", "device.ipd");
  std::shared_ptr<IpdDevice> held = IpdDevice::Load(HostFiles(), held_path);
  std::shared_ptr<DeviceDatabase> held_tarnova = Database(*held->Access(), "Tarnova");
  held_tarnova->ClearDataA();
  std::shared_ptr<IpdDevice> device;
  std::shared_ptr<DeviceDatabase> tarnova = Emptied(device, path, system_);
  for (int i = 0; i < 300; ++i) {
    AddRecord(*held_tarnova, "Book " + std::to_string(i));
    AddRecord(*tarnova, "Book " + std::to_string(i));
    if (i % 100 == 0) device->MakeDurableAhead();
  }
  device->MakeDurableAhead();
  ASSERT_TRUE(held->Save(system_, held_path));
  ASSERT_TRUE(device->Save(system_, path));
  EXPECT_EQ(BytesOf(path), BytesOf(held_path));

  fs::remove(path);
  fs::copy_file(IpdFixture("other_databases.ipd"), path);
  testing::FaultySystem failing(&system_);
  failing.FailNext(testing::FileOp::kFlush, kPathFileAccessError, 0, ".tarnova-");
  tarnova = Emptied(device, path, failing);
  AddRecord(*tarnova, "one");
  device->MakeDurableAhead();
  const std::optional<Error> failure = testing::CaughtError([&] { device->Save(failing, path); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->number(), kPathFileAccessError);
  EXPECT_THAT(failure->description(), HasSubstr("The device file could not be written"));
  EXPECT_EQ(BytesOf(path), BytesOf(IpdFixture("other_databases.ipd")));
  device->StopStreaming();
  EXPECT_THAT(Others(path), ::testing::UnorderedElementsAre("held.ipd"));
}

// The fields of the records read from a file stay in it until they are written: a file that
// changed in between is not taken for the old one, whichever way the device is written.
TEST_F(IpdStreamTest, AnOldFileThatChangedBeforeItsRecordsWereCopiedFailsTheWrite) {
  const std::string original = BytesOf(IpdFixture("other_databases.ipd"));
  std::string one_byte_other = original;
  one_byte_other[original.size() - 13] ^= 1;  // in the last record's fields
  struct Case {
    std::string name;
    std::string changed;  // what the file holds by the time it is written
    bool streamed;
  };
  const Case cases[] = {{"shorter, streamed", original.substr(0, original.size() - 5), true},
                        {"shorter, held", original.substr(0, original.size() - 5), false},
                        {"a record differs, streamed", one_byte_other, true},
                        {"a record differs, held", one_byte_other, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    const std::string path = Place("other_databases.ipd", "device.ipd");
    std::shared_ptr<IpdDevice> device = IpdDevice::Load(HostFiles(), path);
    if (c.streamed) device->StreamTo(system_, path);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.changed;
    std::shared_ptr<DeviceDatabase> memos = Database(*device->Access(), "Memos");
    memos->ClearDataA();
    AddRecord(*memos, "memo");
    const std::optional<Error> failure = testing::CaughtError([&] { device->Save(system_, path); });
    ASSERT_TRUE(failure);
    EXPECT_THAT(failure->description(), HasSubstr(path + " changed while the sync ran"));
    EXPECT_EQ(BytesOf(path), c.changed);
    device->StopStreaming();
    EXPECT_TRUE(Others(path).empty());
  }
}

TEST_F(IpdStreamTest, WhereNoNewFileCanBeMadeTheOldRecordsAreReadAndTheFileRewrittenInPlace) {
  const std::string path = Place("other_databases.ipd", "device.ipd");
  const std::string memory_path = Place("other_databases.ipd", "memory.ipd");
  std::shared_ptr<IpdDevice> device = IpdDevice::Load(HostFiles(), path);
  std::shared_ptr<IpdDevice> memory = IpdDevice::Create(ParseIpd(BytesOf(memory_path)));
  for (const auto& one : {device, memory}) {
    std::shared_ptr<DeviceDatabase> tarnova = Database(*one->Access(), "Tarnova");
    tarnova->ClearDataA();
    AddRecord(*tarnova, "one");
  }
  testing::FaultySystem no_temporary(&system_);
  no_temporary.FailAlways(testing::FileOp::kCreateExclusive, kPermissionDenied);
  ASSERT_TRUE(device->Save(no_temporary, path));
  ASSERT_TRUE(memory->Save(system_, memory_path));
  EXPECT_EQ(BytesOf(path), BytesOf(memory_path));
}

}  // namespace
}  // namespace tarnova
