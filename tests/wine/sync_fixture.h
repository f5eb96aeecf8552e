// What the tests of sync runs share: the settings in HKCU, a data folder of the test's own with
// a CDB file in it, a stand-in device, and the add-in that runs against them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "stand_in_device.h"
#include "wine_support.h"

namespace tarnova::wine {

inline constexpr const char* kSettingsKey = "Software\\Ostrowickware\\Tarnova";
// The log's date: "mmm dd, yyyy - hh:mm:ss", the month named in the system's language.
extern const std::string kLogDate;

// A record line as the write-back forms it: the key, the title, an empty author group ("~")
// and every other field empty.
std::string RecordLine(const std::string& id, const std::string& status, const std::string& key,
                       const std::string& title);
// A CDB file: the header block for `lines.size()` records, then the lines.
std::string CdbFile(const std::vector<std::string>& lines, const std::string& sync_mode = "FULL");
// Three books: one unchanged, one marked changed, one deleted on the PC; not in key order.
extern const std::string kCdbWithMarks;

// The 32 device fields of a record holding only a key and a title: every text ends with its
// zero byte.
std::vector<StoredField> DeviceFields(const std::string& key, const std::string& title);
// Older records on the device, which a sync replaces.
StoredDatabase OldTarnova(size_t count);

// Syncing is enabled for the test's folder, which holds kCdbWithMarks; the device holds a
// database "Other" and, after it, "Tarnova" with five older records.
class SyncFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // One run with fresh host objects over the device.
  HRESULT Process();

  std::string cdb() const { return folder_ + "TarnovaMain.cdb"; }
  std::vector<std::string> Log() const;
  std::vector<std::string> FilesInFolder() const;
  bool DeviceCleared() const;

  std::string folder_;
  std::shared_ptr<Device> device_ = std::make_shared<Device>();
  ComPtr<IRimExtension> extension_;
};

}  // namespace tarnova::wine
