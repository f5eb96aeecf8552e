#include "sync_fixture.h"

#include "box_watcher.h"

namespace tarnova::wine {

const std::string kLogDate = "[^ ]+ [0-9]{2}, [0-9]{4} - [0-9]{2}:[0-9]{2}:[0-9]{2}";

std::string RecordLine(const std::string& id, const std::string& status, const std::string& key,
                       const std::string& title) {
  // Four quoted fields here and 24 empty ones from the loop make 28, the count CdbFile puts in its
  // header; id and status stand before them, unquoted.
  std::string line = id + "," + status + ",\"" + key + "\",\"" + title + "\",\"\",\"~\"";
  for (int field = 0; field < 24; ++field) line += ",\"\"";
  return line;
}

std::string CdbFile(const std::vector<std::string>& lines, const std::string& sync_mode) {
  std::string file = "#RECCNT: " + std::to_string(lines.size()) + "\r\n#SYNCMODE: " + sync_mode +
                     "\r\n#FLDCNT: 28\r\n#FLDNUM:28 TYPE:S SIZE:0\r\n";
  for (const std::string& line : lines) file += line + "\r\n";
  return file;
}

// The title's last bytes lie outside ASCII, so a conversion that loses them changes the record.
const std::string kCdbWithMarks = CdbFile({RecordLine("7", "0x0000", "Moby Dick", "Caf\xE9 \x80"),
                                           RecordLine("3", "0x0004", "Emma", "Emma"),
                                           RecordLine("9", "0x0002", "Beowulf", "Beowulf")});

std::vector<StoredField> DeviceFields(const std::string& key, const std::string& title) {
  std::vector<StoredField> fields;
  for (int16_t number = 0; number < 32; ++number) {
    const std::string text = number == 1 ? key : number == 2 ? title : "";
    // The zero byte is built by count, since appending the literal "\0" would add nothing. Unused
    // fields thus hold one byte, not none.
    fields.push_back({number, text + std::string(1, '\0')});
  }
  return fields;
}

StoredDatabase OldTarnova(size_t count) {
  StoredDatabase database{"Tarnova", {}};
  for (size_t i = 0; i < count; ++i) database.records.push_back({DeviceFields("old", "")});
  return database;
}

void SyncFixture::SetUp() {
  folder_ = FreshFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
  // Clears what an earlier test stored, so only the two values written below are set.
  DeleteTree(HKEY_CURRENT_USER, kSettingsKey);
  WriteString(HKEY_CURRENT_USER, kSettingsKey, "data_path", folder_);
  WriteString(HKEY_CURRENT_USER, kSettingsKey, "install_type", "BB");
  WriteWhole(cdb(), kCdbWithMarks);
  device_->databases = {{"Other", {}}, OldTarnova(5)};
  extension_ = CreateExtension();
  ASSERT_TRUE(extension_);
  TakeBoxes();
}

void SyncFixture::TearDown() {
  extension_.Reset();
  // The add-in lets go of every host object once its last object is gone.
  EXPECT_EQ(LiveStandIns(), 0);
}

HRESULT SyncFixture::Process() {
  const ComPtr<IHostUtility> utility = NewHostUtility(device_);
  const ComPtr<IDeviceAccess> access = NewDeviceAccess(device_);
  return extension_->Process(utility.get(), access.get());
}

std::vector<std::string> SyncFixture::Log() const {
  // A log that was never written reads like an empty one.
  return CrLfLines(ReadWhole(folder_ + "synclog.txt").value_or(""));
}

std::vector<std::string> SyncFixture::FilesInFolder() const {
  std::vector<std::string> names;
  WIN32_FIND_DATAA entry;
  const HANDLE find = FindFirstFileA((folder_ + "*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) names.push_back(entry.cFileName);
  } while (FindNextFileA(find, &entry));
  FindClose(find);
  return names;
}

bool SyncFixture::DeviceCleared() const {
  for (const std::string& call : device_->calls) {
    // A prefix test: rfind from position 0 can match only at the start, so whatever follows the
    // name in the recorded call is ignored.
    if (call.rfind("ClearData", 0) == 0) return true;
  }
  return false;
}

}  // namespace tarnova::wine
