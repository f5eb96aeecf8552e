// The IPD reader on any bytes. A file it refuses must be refused with the offset where it breaks;
// a file it accepts must be written back byte for byte, and must still read back as itself, the
// one database the add-in rewrites aside, after that database has been cleared and filled again
// through the device objects; records of no database stay as they were. Its listings, as
// fields and as books, take any bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "host/book_listing.h"
#include "host/ipd_device.h"
#include "host/ipd_file.h"
#include "host/ipd_listing.h"
#include "platform/error.h"

namespace tarnova {
namespace {

[[noreturn]] void Finding(const std::string& what) {
  std::fprintf(stderr, "FINDING: %s\n", what.c_str());
  std::abort();
}

bool SameRecords(const IpdDatabase& a, const IpdDatabase& b) {
  if (a.name != b.name || a.records.size() != b.records.size()) return false;
  for (size_t i = 0; i < a.records.size(); ++i) {
    const IpdRecord& x = a.records[i];
    const IpdRecord& y = b.records[i];
    if (x.db_version != y.db_version || x.handle != y.handle || x.unique_id != y.unique_id ||
        x.fields != y.fields) {
      return false;
    }
  }
  return true;
}

// Reads every database and record through the device objects, as the add-in would, and
// rewrites database `target` with `records` records made of the input's bytes.
void Rewrite(IpdDevice& device, size_t target, std::string_view bytes, size_t records) {
  const std::shared_ptr<DeviceDatabaseList> list = device.Access()->GetDatabaseList();
  if (static_cast<size_t>(list->Count()) != device.file().databases.size()) {
    Finding("the database list miscounts");
  }
  std::unique_ptr<DeviceDatabaseEnumerator> walk = list->Enumerate();
  size_t index = 0;
  while (std::shared_ptr<HostObject> element = walk->Next()) {
    auto db = std::dynamic_pointer_cast<DeviceDatabase>(element);
    if (!db) Finding("a database list element is not a database");
    if (db->Name() != device.file().databases[index].name) Finding("a database name differs");
    if (index++ != target) continue;
    db->ClearDataA();
    db->ClearDataB();
    const std::shared_ptr<DeviceRecordList> list_of_records = db->GetRecordList(3);
    for (size_t r = 0; r < records; ++r) {
      const std::shared_ptr<DeviceRecord> record = list_of_records->NewRecord();
      const std::shared_ptr<DeviceFieldList> fields = record->GetFieldList();
      for (size_t f = 0; f < 3; ++f) {
        const std::shared_ptr<DeviceField> field = fields->NewField();
        field->SetNumber(static_cast<int16_t>(f));
        field->SetData(bytes.substr(std::min(bytes.size(), r + f)));
      }
      record->CompleteRecord();
    }
  }
  if (index != device.file().databases.size()) Finding("the database walk ends early");
}

void Check(std::string_view bytes) {
  IpdFile file;
  try {
    file = ParseIpd(bytes);
  } catch (const IpdFormatError& refused) {
    if (refused.offset() > bytes.size()) {
      Finding("refused at byte " + std::to_string(refused.offset()) + " of " +
              std::to_string(bytes.size()) + ": " + refused.what());
    }
    return;
  }
  if (SerializeIpd(file) != bytes) Finding("an accepted file is not written back as it was");
  const auto check_fields = [](const std::vector<IpdRecord>& records) {
    for (const IpdRecord& record : records) {
      size_t total = 0;
      for (const IpdFieldView& field : record.Fields()) total += 3 + field.data.size();
      if (total != record.fields.size()) Finding("a record's fields do not add up");
    }
  };
  for (const IpdDatabase& db : file.databases) check_fields(db.records);
  check_fields(file.no_database_records);
  ListIpd(file);
  // Any bytes a device holds list as books; the JSON is valid and has one object a record.
  for (const IpdDatabase& db : file.databases) {
    ListBooks(db, BookFormat::kTable);
    ListBooks(db, BookFormat::kCsv);
    try {
      if (nlohmann::json::parse(ListBooks(db, BookFormat::kJson)).size() != db.records.size()) {
        Finding("the books' JSON miscounts the records");
      }
    } catch (const nlohmann::json::exception& failure) {
      Finding(std::string("the books' JSON fails: ") + failure.what());
    }
  }
  if (file.databases.empty()) return;

  const size_t target = bytes.size() % file.databases.size();
  const size_t records = bytes.size() % 4;
  const std::shared_ptr<IpdDevice> device = IpdDevice::Create(file);
  try {
    Rewrite(*device, target, bytes, records);
  } catch (const Error& refused) {
    // Handles run through the whole file; a file whose highest is 0xFFFF has none left.
    uint32_t highest = 0;
    for (size_t db = 0; db < file.databases.size(); ++db) {
      if (db == target) continue;
      for (const IpdRecord& record : file.databases[db].records) {
        highest = std::max<uint32_t>(highest, record.handle);
      }
    }
    for (const IpdRecord& record : file.no_database_records) {
      highest = std::max<uint32_t>(highest, record.handle);
    }
    if (highest + records <= 0xFFFF) Finding("a rewrite failed: " + refused.description());
    return;
  }
  const std::string written = SerializeIpd(device->file());
  IpdFile reread;
  try {
    reread = ParseIpd(written);
  } catch (const IpdFormatError& refused) {
    Finding(std::string("a rewritten file does not read back: ") + refused.what());
  }
  if (reread.databases.size() != file.databases.size()) Finding("databases lost in a rewrite");
  if (reread.no_database_records != file.no_database_records) {
    Finding("records of no database changed in a rewrite");
  }
  for (size_t db = 0; db < file.databases.size(); ++db) {
    if (db == target) {
      if (!SameRecords(reread.databases[db], device->file().databases[db])) {
        Finding("the rewritten database does not read back as written");
      }
    } else if (!SameRecords(reread.databases[db], file.databases[db])) {
      Finding("database " + std::to_string(db) + " changed in a rewrite of another");
    }
  }
}

}  // namespace
}  // namespace tarnova

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarnova::Check(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
