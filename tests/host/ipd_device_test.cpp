/*
 * Exercises a device built from an IPD file, driving it the way a sync does: open it, walk to a
 * database, clear it, add records field by field, save. Two small helpers carry most of the tests:
 * one turns the database list into a vector, so that tests pick a database by its position in the
 * file, and one builds and completes a record. Results are read back from the device's in-memory
 * file, or from the saved bytes, which a separate record splitter cuts up without the parser. The
 * first tests cover handles, unique IDs and field limits in memory; the later ones use a scratch
 * folder for saving and for call traces.
 */
#include "host/ipd_device.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/text_field_appender.h"
#include "posix/posix_system.h"
#include "support/fake_system.h"
#include "support/host_files.h"
#include "support/scratch_folder.h"

namespace tarnova {
namespace {

namespace fs = std::filesystem;
using testing::CaughtError;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::string_literals;

// The bytes of each record of an IPD file, header included, in file order: read by the record
// lengths alone, independently of the reader under test.
std::vector<std::string> RecordBytes(const std::string& file) {
  // The list of database names starts at byte 42. Byte order is mixed: the count of names in bytes
  // 39 and 40 has its high byte first, while the name and record lengths below have their low byte
  // first.
  size_t at = 38 + 4;
  for (size_t n = static_cast<uint8_t>(file[39]) << 8 | static_cast<uint8_t>(file[40]); n > 0;
       --n) {
    // Steps over one name: two length bytes, then the name itself. Length bytes 05 00 move the
    // position on by 7.
    at += 2 + (static_cast<uint8_t>(file[at]) | static_cast<uint8_t>(file[at + 1]) << 8);
  }
  std::vector<std::string> records;
  // Needs a whole six-byte head, two bytes of database index and four of length, before it reads
  // on, so a shorter tail ends the loop instead of being read past the end.
  while (at + 6 <= file.size()) {
    size_t length = 0;
    // Goes from the highest byte down, because the length is stored low byte first: 01 02 00 00
    // gives 0x0201, or 513. The length does not count the six bytes of the head, hence the 6 added
    // below.
    for (int i = 3; i >= 0; --i) length = length << 8 | static_cast<uint8_t>(file[at + 2 + i]);
    records.push_back(file.substr(at, 6 + length));
    at += 6 + length;
  }
  return records;
}

std::vector<std::shared_ptr<DeviceDatabase>> Databases(DeviceAccess& access) {
  // The order is that of the file, and tests index into it: in other_databases.ipd, 0 is Address
  // Book, 1 is Tarnova and 2 is Memos.
  std::vector<std::shared_ptr<DeviceDatabase>> databases;
  std::unique_ptr<DeviceDatabaseEnumerator> walk = access.GetDatabaseList()->Enumerate();
  // A null pointer from Next ends the walk. An object of another type would be kept as a null
  // entry by the cast, which the listing test checks for.
  while (std::shared_ptr<HostObject> next = walk->Next()) {
    databases.push_back(std::dynamic_pointer_cast<DeviceDatabase>(next));
  }
  return databases;
}

// Adds a completed record with the given fields through the Desktop API, as the add-in does.
void AddRecord(DeviceDatabase& db, const std::vector<std::pair<int16_t, std::string>>& fields) {
  // Nothing counts as stored until CompleteRecord. When a setter throws on the way, the error
  // leaves this helper before that call and the database keeps its record count, which the tests
  // of refused fields rely on.
  std::shared_ptr<DeviceRecord> record = db.GetRecordList(3)->NewRecord();
  std::shared_ptr<DeviceFieldList> list = record->GetFieldList();
  for (const auto& [number, data] : fields) {
    std::shared_ptr<DeviceField> field = list->NewField();
    field->SetNumber(number);
    field->SetData(data);
  }
  record->CompleteRecord();
}

TEST(IpdDeviceTest, ListsTheFilesDatabasesInOrder) {
  std::shared_ptr<IpdDevice> device =
      IpdDevice::Load(HostFiles(), IpdFixture("other_databases.ipd"));
  std::shared_ptr<DeviceAccess> access = device->Access();
  EXPECT_EQ(access->GetDatabaseList()->Count(), 3);
  std::vector<std::string> names;
  std::vector<int32_t> counts;
  for (const auto& db : Databases(*access)) {
    ASSERT_NE(db, nullptr);
    names.push_back(db->Name());
    counts.push_back(db->RecordCount());
  }
  EXPECT_THAT(names, ElementsAre("Address Book", "Tarnova", "Memos"));
  EXPECT_THAT(counts, ElementsAre(2, 2, 1));
  // Listing, naming and counting must not mark the device as changed, since Save writes only a
  // changed device.
  EXPECT_FALSE(device->changed());
}

TEST(IpdDeviceTest, AMissingFileIsAnEmptyTarnovaDatabase) {
  std::shared_ptr<IpdDevice> device = IpdDevice::Load(HostFiles(), "/nonexistent/device.ipd");
  // The path does not exist, yet loading succeeds. Several tests below use this as the shortest
  // way to a device with one empty database.
  const auto databases = Databases(*device->Access());
  ASSERT_EQ(databases.size(), 1u);
  EXPECT_EQ(databases[0]->Name(), "Tarnova");
  EXPECT_EQ(databases[0]->RecordCount(), 0);
}

TEST(IpdDeviceTest, ClearingEmptiesTheDatabaseAndNewRecordsFollowTheFilesHandles) {
  std::shared_ptr<IpdDevice> device =
      IpdDevice::Load(HostFiles(), IpdFixture("other_databases.ipd"));
  // The vector is a temporary, but the shared pointer is copied out of it before it goes, so the
  // database object stays usable.
  std::shared_ptr<DeviceDatabase> tarnova = Databases(*device->Access())[1];
  tarnova->ClearDataA();
  EXPECT_EQ(tarnova->RecordCount(), 0);
  EXPECT_TRUE(device->changed());
  tarnova->ClearDataB();
  // The second clear finds the database already empty and must leave it so. A sync calls both, one
  // after the other.
  EXPECT_EQ(tarnova->RecordCount(), 0);

  AddRecord(*tarnova, {{0, "\0"s}, {1, "Key\0"s}, {31, ""}});
  AddRecord(*tarnova, {{0, "\0"s}});
  // A record that is never completed is not stored.
  tarnova->GetRecordList(3)->NewRecord()->GetFieldList()->NewField()->SetNumber(1);
  EXPECT_EQ(tarnova->RecordCount(), 2);

  const std::vector<IpdRecord>& records = device->file().databases[1].records;
  ASSERT_EQ(records.size(), 2u);
  // Handles go on after the highest of the rest of the file (9, in Address Book); unique IDs
  // start again; the version is the one the cleared records carried.
  EXPECT_EQ(records[0].handle, 10);
  EXPECT_EQ(records[0].unique_id, 1u);
  EXPECT_EQ(records[0].db_version, 5);
  EXPECT_EQ(records[1].handle, 11);
  EXPECT_EQ(records[1].unique_id, 2u);
  const std::vector<IpdFieldView> fields = records[0].Fields();
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[0].type, 0);
  EXPECT_EQ(fields[0].data, "\0"s);
  EXPECT_EQ(fields[1].type, 1);
  EXPECT_EQ(fields[1].data, "Key\0"s);
  EXPECT_EQ(fields[2].type, 31);
  EXPECT_EQ(fields[2].data, "");
  // The other databases are as they were.
  const IpdFile original = ParseIpd(BytesOf(IpdFixture("other_databases.ipd")));
  // Compared with a fresh parse of the fixture, so a change to a neighbour's handles, IDs,
  // versions or fields would show, not just a change in the number of records.
  EXPECT_EQ(device->file().databases[0].records, original.databases[0].records);
  EXPECT_EQ(device->file().databases[2].records, original.databases[2].records);
}

TEST(IpdDeviceTest, NewRecordsFollowTheHighestHandleAndUniqueId) {
  std::shared_ptr<IpdDevice> device =
      IpdDevice::Load(HostFiles(), IpdFixture("other_databases.ipd"));
  const auto databases = Databases(*device->Access());
  AddRecord(*databases[1], {{1, "x"}});  // Tarnova holds handles 40, 41 and IDs 900, 901
  AddRecord(*databases[0], {{1, "y"}});  // Address Book holds 7, 9 and 0x01020304, 0xFFFFFFF0
  // Both records are added before any reference is taken: a vector that grows may move its records
  // and leave an earlier reference dangling.
  const IpdRecord& tarnova = device->file().databases[1].records.back();
  EXPECT_EQ(tarnova.handle, 42);
  EXPECT_EQ(tarnova.unique_id, 902u);
  const IpdRecord& book = device->file().databases[0].records.back();
  // Handles are shared by the whole file, unique IDs are not. The Tarnova record has just taken
  // 42, so this one gets 43 rather than 10, while its ID follows Address Book's own highest,
  // 0xFFFFFFF0.
  EXPECT_EQ(book.handle, 43);
  EXPECT_EQ(book.unique_id, 0xFFFFFFF1u);
}

TEST(IpdDeviceTest, NewRecordsTakeTheDatabasesVersionAndHandlesUniqueInTheFile) {
  IpdFile file;
  // The values of a record are its version, handle, unique ID and fields. The versions are 2, 7
  // and 4, with the highest in the middle, so that neither the first nor the last record's version
  // passes for the right answer.
  file.databases.push_back({"Mixed", {{2, 1, 1, {}}, {7, 2, 2, {}}, {4, 3, 3, {}}}});
  file.databases.push_back({"Empty", {}});
  // Handle 100 sits on a record that belongs to no database. It still counts as taken, which is
  // why the new records get 101 and 102 and not 1 and 2.
  file.no_database_records.push_back({0, 100, 1, {}});
  // One entry for each record in file order, giving the index of its database: the record of no
  // database first, then the three of database 0.
  file.record_order = {kIpdNoDatabase, 0, 0, 0};
  std::shared_ptr<IpdDevice> device = IpdDevice::Create(std::move(file));
  const auto databases = Databases(*device->Access());
  databases[0]->ClearDataA();
  AddRecord(*databases[0], {{1, "x"}});
  AddRecord(*databases[1], {{1, "y"}});
  const IpdFile& after = device->file();
  ASSERT_EQ(after.databases[0].records.size(), 1u);
  ASSERT_EQ(after.databases[1].records.size(), 1u);
  EXPECT_EQ(after.databases[0].records[0].db_version, 7);
  EXPECT_EQ(after.databases[0].records[0].handle, 101);
  // A database that held no records has no version to carry over, so its first record gets 0.
  EXPECT_EQ(after.databases[1].records[0].db_version, 0);
  EXPECT_EQ(after.databases[1].records[0].handle, 102);
  EXPECT_EQ(after.no_database_records, (std::vector<IpdRecord>{{0, 100, 1, {}}}));
}

// A file whose "Other" database holds records of `handles`, and whose "Tarnova" is empty.
IpdFile WithHandles(const std::vector<uint16_t>& handles) {
  IpdFile file;
  file.databases.push_back({"Tarnova", {}});
  file.databases.push_back({"Other", {}});
  for (const uint16_t handle : handles) {
    // The handle doubles as the unique ID, which is harmless here because new records go to the
    // other database. The record order is left empty, and the tests that use this file do not save
    // it.
    file.databases[1].records.push_back(IpdRecord{0, handle, handle, {}});
  }
  return file;
}

// Every handle from `first` to `last`.
std::vector<uint16_t> HandlesFrom(uint32_t first, uint32_t last, std::vector<uint16_t> more = {}) {
  // The counter is wider than a handle on purpose. With 16 bits, a last handle of 0xFFFF could not
  // be passed: the counter would wrap to 0 and the loop would not end.
  for (uint32_t handle = first; handle <= last; ++handle) {
    more.push_back(static_cast<uint16_t>(handle));
  }
  return more;
}

TEST(IpdDeviceTest, NewRecordsTakeFreeHandlesWhereverTheyAre) {
  struct Case {
    const char* layout;
    std::vector<uint16_t> taken;
    std::vector<uint16_t> given;  // to the new records, in order
  };
  // Handles run from 1 to 0xFFFF, and 0 is not given out. The search goes up from the highest one
  // taken and, at the top, starts again from 1 past those in use: with 3 and 0xFFFE taken it gives
  // 0xFFFF, then 1, 2 and 4. The last layout lists its upper range first, so the highest handle is
  // not at the end of the list.
  const Case cases[] = {
      {"after the highest, not in a gap below it", {7, 9}, {10, 11}},
      {"the highest handle taken: from 1 on", {0xFFFF}, {1, 2}},
      {"from 1 on, past those taken", {1, 2, 4, 0xFFFF}, {3, 5, 6}},
      {"up to the highest handle, then from 1 on", {3, 0xFFFE}, {0xFFFF, 1, 2, 4}},
      {"one free handle, low", HandlesFrom(2, 0xFFFF), {1}},
      {"one free handle, among them",
       HandlesFrom(1, 0x7FFF, HandlesFrom(0x8001, 0xFFFF)),
       {0x8000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    std::shared_ptr<IpdDevice> device = IpdDevice::Create(WithHandles(c.taken));
    const std::shared_ptr<DeviceDatabase> tarnova = Databases(*device->Access())[0];
    std::vector<uint16_t> given;
    for (size_t i = 0; i < c.given.size(); ++i) {
      AddRecord(*tarnova, {{1, "x"}});
      // A new record is appended to its database, so the last one is the one just added.
      given.push_back(device->file().databases[0].records.back().handle);
    }
    EXPECT_EQ(given, c.given);
    // Once every handle is taken, the next record fails, saying so, and is not stored.
    if (c.taken.size() + c.given.size() == 0xFFFF) {
      // Reached by the last two layouts, where 65,534 handles are taken and one is given. The
      // failure must come as an error, not as a handle used twice.
      const std::optional<Error> error = CaughtError([&] { AddRecord(*tarnova, {{1, "x"}}); });
      ASSERT_TRUE(error);
      EXPECT_EQ(error->number(), kHostFailure);
      EXPECT_THAT(error->description(), HasSubstr("no free record handle: all 65,535"));
      EXPECT_EQ(device->file().databases[0].records.size(), c.given.size());
    }
  }
}

TEST(IpdDeviceTest, ADatabaseClearedGivesItsHandlesBack) {
  // Other holds 2 to 0xFFFF and Tarnova holds 1, so together they use every handle.
  IpdFile file = WithHandles(HandlesFrom(2, 0xFFFF));
  file.databases[0].records.push_back(IpdRecord{0, 1, 1, {}});
  std::shared_ptr<IpdDevice> device = IpdDevice::Create(std::move(file));
  const auto databases = Databases(*device->Access());
  // The file is full...
  EXPECT_TRUE(CaughtError([&] { AddRecord(*databases[0], {{1, "x"}}); }));
  // ... until a database is emptied.
  databases[1]->ClearDataA();
  // With Other emptied, the highest handle left in the file is 1, so the search has to go on from
  // there and gives 2, 3 and 4. A position remembered from before the clearing would be wrong.
  for (int i = 0; i < 3; ++i) AddRecord(*databases[0], {{1, "x"}});
  std::vector<uint16_t> handles;
  for (const IpdRecord& record : device->file().databases[0].records) {
    handles.push_back(record.handle);
  }
  EXPECT_THAT(handles, ElementsAre(1, 2, 3, 4));
}

TEST(IpdDeviceTest, RunsOutOfUniqueIdsWithAnError) {
  IpdFile file;
  // The record has the highest ID 32 bits can hold, while handle 2 is free, so only the ID can
  // stop the next record. Unlike handles, IDs are not looked for again from the bottom: the lower
  // ones are unused here and the call still fails.
  file.databases.push_back({"Tarnova", {IpdRecord{0, 1, 0xFFFFFFFFu, {}}}});
  std::shared_ptr<IpdDevice> device = IpdDevice::Create(std::move(file));
  const std::optional<Error> error = CaughtError([&] {
    AddRecord(*Databases(*device->Access())[0], {{1, "x"}});
  });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->number(), kHostFailure);
  EXPECT_EQ(device->file().databases[0].records.size(), 1u);
}

TEST(IpdDeviceTest, RefusesWhatAnIpdFieldCannotHold) {
  std::shared_ptr<IpdDevice> device = IpdDevice::Load(HostFiles(), "/nonexistent/device.ipd");
  std::shared_ptr<DeviceDatabase> db = Databases(*device->Access())[0];
  struct Case {
    int16_t number;
    size_t data_size;
    bool stored;
    const char* complaint;
  };
  // The limits come from the stored form, one byte for the field number and two for the data
  // length. Both ends are tried: 0 and 255 pass where -1 and 256 fail, and 65535 bytes pass where
  // 65536 fail.
  const Case cases[] = {
      {0, 0, true, ""},
      {255, 65535, true, ""},
      {-1, 1, false, "Field number -1 cannot be stored"},
      {256, 1, false, "Field number 256 cannot be stored"},
      {32767, 1, false, "Field number 32767"},
      {1, 65536, false, "Field data of 65536 bytes cannot be stored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    // The cases share one database, so the count is compared with the one before this case and not
    // with a fixed number.
    const int32_t before = db->RecordCount();
    const std::optional<Error> error = CaughtError([&] {
      AddRecord(*db, {{c.number, std::string(c.data_size, 'd')}});
    });
    if (c.stored) {
      EXPECT_FALSE(error) << error->description();
      EXPECT_EQ(db->RecordCount(), before + 1);
    } else {
      ASSERT_TRUE(error);
      EXPECT_EQ(error->number(), kHostInvalidArgument);
      EXPECT_EQ(error->source(), "DeviceField");
      EXPECT_THAT(error->description(), HasSubstr(c.complaint));
      EXPECT_EQ(db->RecordCount(), before);
    }
  }
}

TEST(IpdDeviceTest, AStoredRecordCannotBeStoredOrChangedAgain) {
  std::shared_ptr<IpdDevice> device = IpdDevice::Load(HostFiles(), "/nonexistent/device.ipd");
  std::shared_ptr<DeviceDatabase> db = Databases(*device->Access())[0];
  std::shared_ptr<DeviceRecord> record = db->GetRecordList(3)->NewRecord();
  std::shared_ptr<DeviceFieldList> fields = record->GetFieldList();
  std::shared_ptr<DeviceField> field = fields->NewField();
  field->SetNumber(1);
  // A number is enough to complete a field; data that was not set is stored as empty.
  record->CompleteRecord();
  // The caller still holds the record, its field list and a field, and each must refuse on its own
  // once the record is stored. These are errors of state, so they carry kHostFailure and not the
  // kHostInvalidArgument of a bad number or size.
  EXPECT_EQ(testing::ErrorNumberOf([&] { record->CompleteRecord(); }), kHostFailure);
  EXPECT_EQ(testing::ErrorNumberOf([&] { field->SetData("late"); }), kHostFailure);
  EXPECT_EQ(testing::ErrorNumberOf([&] { fields->NewField(); }), kHostFailure);
  EXPECT_EQ(db->RecordCount(), 1);
  // A field without a number cannot become an IPD field.
  std::shared_ptr<DeviceRecord> unnumbered = db->GetRecordList(3)->NewRecord();
  unnumbered->GetFieldList()->NewField()->SetData("x");
  // The missing number is noticed only here, as it could still have been set at any time before
  // completion.
  EXPECT_EQ(testing::ErrorNumberOf([&] { unnumbered->CompleteRecord(); }), kHostFailure);
  EXPECT_EQ(db->RecordCount(), 1);
}

// Fields may be set in any order and set again, their objects kept or let go: the record holds
// the last data of each, and the record after it starts empty.
TEST(IpdDeviceTest, FieldsHoldTheirLastDataWhateverTheOrderOfCalls) {
  std::shared_ptr<IpdDevice> device = IpdDevice::Load(HostFiles(), "/nonexistent/device.ipd");
  std::shared_ptr<DeviceDatabase> db = Databases(*device->Access())[0];
  std::shared_ptr<DeviceRecord> record = db->GetRecordList(3)->NewRecord();
  std::shared_ptr<DeviceFieldList> list = record->GetFieldList();
  std::shared_ptr<DeviceField> a = list->NewField();
  a->SetNumber(1);
  a->SetData("first");
  std::shared_ptr<DeviceField> b = list->NewField();
  b->SetNumber(2);
  b->SetData("bb");
  // Longer than the data it replaces, at a time when a second field already follows. Growing the
  // first field must not spoil the second.
  a->SetData("again, and longer");
  b->SetData("b2");
  b->SetData("");
  // Nothing holds this field after the statement, yet it belongs to the record and must come out
  // as 3 with empty data.
  list->NewField()->SetNumber(3);
  {
    std::shared_ptr<DeviceField> d = list->NewField();
    // Data before number, the reverse of the usual order, and the object is gone before the record
    // is completed.
    d->SetData("let go");
    d->SetNumber(4);
  }
  std::shared_ptr<DeviceField> e = list->NewField();
  e->SetNumber(5);
  e->SetData("e");
  // Goes back to an early field after three more were added. The last of its four values, b3, is
  // the one that must be stored.
  b->SetData("b3");
  record->CompleteRecord();
  AddRecord(*db, {{7, "next"}});

  std::vector<std::string> shown;
  for (const IpdRecord& stored : device->file().databases[0].records) {
    std::string fields;
    for (const IpdFieldView& field : stored.Fields()) {
      fields += std::to_string(field.type) + "=" + std::string(field.data) + ";";
    }
    shown.push_back(fields);
  }
  EXPECT_THAT(shown, ElementsAre("1=again, and longer;2=b3;3=;4=let go;5=e;", "7=next;"));
}

// A scratch folder for the saved files.
class IpdDeviceSaveTest : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared and destroyed in reverse. The folder
  // must therefore come before the path taken from it, and the owner of the system before the
  // reference to it.
  const ScratchFolder scratch_{"ipd_device_test"};
  const std::string dir_ = scratch_.path();
  const std::unique_ptr<System> system_owner_ = NewPosixSystem(PosixSystemOptions{});
  System& system_ = *system_owner_;
};

TEST_F(IpdDeviceSaveTest, WritesOnlyWhenChangedAndKeepsOtherDatabasesByteForByte) {
  const std::string path = dir_ + "/device.ipd";
  fs::copy_file(IpdFixture("other_databases.ipd"), path);
  std::shared_ptr<IpdDevice> device = IpdDevice::Load(HostFiles(), path);
  std::shared_ptr<DeviceDatabase> tarnova = Databases(*device->Access())[1];
  tarnova->RecordCount();
  // Save reports whether it wrote. Counting records is no change, so it returns false here.
  EXPECT_FALSE(device->Save(system_, path));

  tarnova->ClearDataA();
  tarnova->ClearDataB();
  AddRecord(*tarnova, {{0, "\0"s}, {1, "New\0"s}});
  ASSERT_TRUE(device->Save(system_, path));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()),
            1);  // no temporary

  // Every record of the other databases stands in the file as it was, in its place; the
  // product's database is one run where its first record stood.
  const std::vector<std::string> before = RecordBytes(BytesOf(IpdFixture("other_databases.ipd")));
  const std::string saved = BytesOf(path);
  const std::vector<std::string> after = RecordBytes(saved);
  // The fixture has 2 + 2 + 1 records. The product's stood at places 1 and 4, so clearing both and
  // adding one leaves 4, and the records at 0, 2 and 3 keep their places.
  ASSERT_EQ(before.size(), 5u);
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[0], before[0]);
  // The first two bytes of a record are its database index, low byte first: 1 is the product
  // database, at the place where its first record was.
  EXPECT_EQ(after[1].substr(0, 2), "\x01\x00"s);
  EXPECT_EQ(after[2], before[2]);
  EXPECT_EQ(after[3], before[3]);
  const IpdFile back = ParseIpd(saved);
  ASSERT_EQ(back.databases[1].records.size(), 1u);
  EXPECT_EQ(back.databases[1].records[0].Fields()[1].data, "New\0"s);
}

TEST_F(IpdDeviceSaveTest, AFailedWriteLeavesTheOldFile) {
  const std::string path = dir_ + "/device.ipd";
  fs::copy_file(IpdFixture("other_databases.ipd"), path);
  std::shared_ptr<IpdDevice> device = IpdDevice::Load(HostFiles(), path);
  // Makes the device changed. Without this, Save would return false before it reached the step
  // that is to fail.
  Databases(*device->Access())[1]->ClearDataA();

  testing::FaultySystem failing(&system_);
  // Replacing the old file is the step that puts the new bytes in place, so the failure comes when
  // the temporary file has already been written and has to be removed again.
  failing.FailNext(testing::FileOp::kReplace, kDiskFull);
  EXPECT_EQ(testing::ErrorNumberOf([&] { device->Save(failing, path); }), kDiskFull);
  EXPECT_EQ(BytesOf(path), BytesOf(IpdFixture("other_databases.ipd")));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()),
            1);  // no temporary
}

TEST_F(IpdDeviceSaveTest, TracesEveryCall) {
  const std::string trace_path = dir_ + "/trace.jsonl";
  {
    // The inner block ends before the lines are read, and inside it the device is declared after
    // the trace and the file it writes to, so it is destroyed before them.
    JsonLinesFile file(trace_path);
    CallTrace trace;
    trace.Attach(&file);
    std::shared_ptr<IpdDevice> device =
        IpdDevice::Load(HostFiles(), "/nonexistent/device.ipd", &trace);
    std::shared_ptr<DeviceAccess> access = device->Access();
    std::shared_ptr<DeviceDatabaseList> list = access->GetDatabaseList();
    list->Count();
    std::shared_ptr<DeviceDatabase> db =
        std::dynamic_pointer_cast<DeviceDatabase>(list->Enumerate()->Next());
    db->Name();
    // The s suffix keeps the zero byte in the middle of the string. Data is traced as hex, so the
    // bytes 61 00 ff appear as 6100ff.
    AddRecord(*db, {{7, "a\0\xff"s}});
    EXPECT_TRUE(file.Close());
  }
  std::vector<std::string> lines;
  std::ifstream in(trace_path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // One line for each call, in order. Access has no line: the trace starts with the first call on
  // the object it returns.
  EXPECT_THAT(
      lines,
      ElementsAre(R"({"call": "GetDatabaseList", "args": []})", R"({"call": "Count", "args": []})",
                  R"({"call": "Enumerate", "args": []})", R"({"call": "Next", "args": []})",
                  R"({"call": "Name", "args": []})", R"({"call": "GetRecordList", "args": [3]})",
                  R"({"call": "NewRecord", "args": []})", R"({"call": "GetFieldList", "args": []})",
                  R"({"call": "NewField", "args": []})", R"({"call": "SetNumber", "args": [7]})",
                  R"({"call": "SetData", "args": ["6100ff"]})",
                  R"({"call": "CompleteRecord", "args": []})"));
}

// What a record ends as, the calls on the device, and the failures met on the way: the same
// whether a text field is added in one call or through NewField, SetNumber and SetData.
TEST_F(IpdDeviceSaveTest, ATextFieldInOneCallIsTheThreeCalls) {
  struct Case {
    const char* label;
    int16_t number;
    size_t text_size;
    bool stored_first;  // the record is completed before the field is added
    bool added;         // whether adding the field succeeds
  };
  // The three calls add the closing zero byte themselves, while the single call is given the bare
  // text. The longest text is thus one byte below kIpdMaxFieldData, and an empty text still stores
  // one byte.
  const Case cases[] = {
      {"a field", 7, 5, false, true},
      {"an empty text", 0, 0, false, true},
      {"the largest number and text", 255, kIpdMaxFieldData - 1, false, true},
      {"a number below a byte", -1, 3, false, false},
      {"a number above a byte", 256, 3, false, false},
      {"a text one byte too long", 9, kIpdMaxFieldData, false, false},
      {"a stored record", 7, 3, true, false},
  };
  struct Outcome {
    std::vector<std::string> failures;
    std::string file;
    std::string trace;
  };
  const auto build = [&](const Case& c, bool traced, bool in_one_call) {
    Outcome outcome;
    const std::string trace_path = dir_ + "/trace.jsonl";
    // Every run writes to the same path, so the trace of the run before is removed first and
    // cannot be taken for this one's.
    fs::remove(trace_path);
    {
      JsonLinesFile trace_file(trace_path);
      CallTrace trace;
      trace.Attach(&trace_file);
      std::shared_ptr<IpdDevice> device =
          IpdDevice::Load(HostFiles(), "/nonexistent/device.ipd", traced ? &trace : nullptr);
      std::shared_ptr<DeviceRecord> record =
          Databases(*device->Access())[0]->GetRecordList(3)->NewRecord();
      std::shared_ptr<DeviceFieldList> list = record->GetFieldList();
      // Turns an error into text with its number, source and description, so the two ways must
      // fail with the same words and not merely both fail. The first entry is for adding the
      // field, the second for completing the record.
      const auto note = [&](const std::function<void()>& call) {
        const std::optional<Error> error = CaughtError(call);
        outcome.failures.push_back(error ? std::to_string(error->number()) + " " + error->source() +
                                               ": " + error->description()
                                         : "none");
      };
      // Puts a field in the record beforehand, so the one under test is added after existing
      // content.
      list->NewField()->SetNumber(1);
      if (c.stored_first) record->CompleteRecord();
      const std::string text(c.text_size, 't');
      note([&] {
        if (in_one_call) {
          auto* appender = dynamic_cast<TextFieldAppender*>(list.get());
          // This assertion returns from the enclosing lambda only, which it can do because the
          // lambda returns nothing. The rest of the run still goes on.
          ASSERT_NE(appender, nullptr);
          appender->AppendTextField(c.number, text);
        } else {
          std::shared_ptr<DeviceField> field = list->NewField();
          field->SetNumber(c.number);
          field->SetData(text + '\0');
        }
      });
      // Runs even when the field was refused. What a refused field leaves in the record can decide
      // how completion ends, and both ways must leave the same.
      note([&] { record->CompleteRecord(); });
      outcome.file = SerializeIpd(device->file());
      EXPECT_TRUE(trace_file.Close());
    }
    outcome.trace = system_.ReadWholeFile(trace_path);
    return outcome;
  };
  for (const Case& c : cases) {
    for (const bool traced : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (traced ? ", traced" : ""));
      const Outcome three = build(c, traced, false);
      const Outcome one = build(c, traced, true);
      EXPECT_EQ(one.failures, three.failures);
      EXPECT_EQ(one.file, three.file);
      EXPECT_EQ(one.trace, three.trace);
      // The trace file is opened in both modes but attached to the device only when traced. An
      // untraced run must leave it empty, which also shows that the traced comparison is not
      // between two empty files.
      EXPECT_EQ(one.trace.empty(), !traced);
      EXPECT_EQ(one.failures[0] == "none", c.added) << one.failures[0];
    }
  }
}

}  // namespace
}  // namespace tarnova
