#include "host/ipd_device.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "common/settings.h"
#include "host/ipd_device_internal.h"
#include "platform/error.h"

namespace tarnova {

namespace {

using ipd_device_detail::Fail;

}  // namespace

std::shared_ptr<IpdDevice> IpdDevice::Create(IpdFile file, CallTrace* trace) {
  std::shared_ptr<IpdDevice> device(new IpdDevice(std::move(file), trace));
  for (const IpdDatabase& db : device->file_.databases) {
    uint8_t version = 0;
    for (const IpdRecord& record : db.records) version = std::max(version, record.db_version);
    device->versions_.push_back(version);
  }
  device->next_unique_ids_.resize(device->file_.databases.size());
  device->changed_databases_.resize(device->file_.databases.size());
  device->cleared_.resize(device->file_.databases.size());
  return device;
}

std::shared_ptr<IpdDevice> IpdDevice::Load(System& system, const std::string& path,
                                           CallTrace* trace) {
  std::vector<IpdPlace> places;
  FileStamp stamp;
  std::optional<IpdFile> file = ReadIpdFile(system, path, &places, &stamp);
  if (!file) {
    file.emplace();
    // The product's database, as on a handheld where it was installed and never synced.
    file->databases.push_back({ProductName, {}});
  }
  std::shared_ptr<IpdDevice> device = Create(std::move(*file), trace);
  // Each record's place, and which of its database's records it is.
  std::vector<size_t> seen(device->file_.databases.size(), 0);
  size_t seen_of_no_database = 0;
  device->old_records_.reserve(places.size());
  for (size_t i = 0; i < places.size(); ++i) {
    const uint16_t db = device->file_.record_order[i];
    const size_t index = db == kIpdNoDatabase ? seen_of_no_database++ : seen[db]++;
    device->old_records_.push_back({places[i], db, index});
  }
  device->source_system_ = &system;
  device->source_path_ = path;
  device->source_stamp_ = stamp;
  // The file was read to its end: its last record ends it.
  device->source_size_ = places.empty() ? 0 : places.back().at + places.back().size;
  device->old_records_read_ = device->old_records_.empty();
  return device;
}

const IpdFile& IpdDevice::file() {
  ReadOldRecords();
  return file_;
}

void IpdDevice::Clear(size_t db) {
  WaitForDurable();
  if (written_out_) Fail(kHostFailure, "DeviceDatabase", "The device is already saved");
  if (stream_ && stream_->file) {
    if (stream_->db != db) {
      EndStream();
    } else {
      // Emptied again: what was streamed is dropped with its file.
      stream_->file.reset();
      stream_->records = 0;
    }
  }
  std::vector<IpdRecord>& records = file_.databases[db].records;
  if (!records.empty()) changed_ = true;
  records.clear();
  changed_databases_[db] = true;
  cleared_[db] = true;
  // The records to come are new ones: they are written as one run where the first old one
  // stood, never spread over the old ones' places.
  bool first = true;
  std::erase_if(file_.record_order, [&](uint16_t in_order) {
    if (in_order != db) return false;
    return !std::exchange(first, false);
  });
  handles_.reset();
  next_unique_ids_[db] = 1;
}

uint16_t IpdDevice::Store(size_t db, RecordState& state) {
  WaitForDurable();
  if (broken_) throw *broken_;
  if (written_out_) Fail(kHostFailure, "DeviceRecord", "The device is already saved");
  if (stream_ && stream_->file && stream_->db != db) EndStream();
  std::vector<IpdRecord>& records = file_.databases[db].records;
  std::optional<uint64_t>& next_unique_id = next_unique_ids_[db];
  if (!next_unique_id) {
    next_unique_id = 1;
    for (const IpdRecord& old : records) {
      next_unique_id = std::max<uint64_t>(*next_unique_id, old.unique_id + uint64_t{1});
    }
  }
  if (*next_unique_id > 0xFFFFFFFFu) {
    Fail(kHostFailure, "DeviceRecord",
         "The database " + file_.databases[db].name +
             " has no free unique ID after the highest it holds");
  }
  const uint16_t handle = FreeHandle();
  IpdRecord record;
  record.db_version = versions_[db];
  record.handle = handle;
  record.unique_id = static_cast<uint32_t>(*next_unique_id);
  if (!StreamRecord(db, record, state)) {
    record.fields.assign(state.bytes().substr(kIpdRecordHeadSize));
    records.push_back(std::move(record));
  }
  handles_->taken[handle] = true;
  --handles_->free;
  ++*next_unique_id;
  changed_ = true;
  changed_databases_[db] = true;
  return handle;
}

uint16_t IpdDevice::FreeHandle() {
  constexpr uint32_t kHandles = 0x10000;
  if (!handles_) {
    handles_ = Handles{};
    Handles& found = *handles_;
    found.taken.assign(kHandles, false);
    found.taken[0] = true;
    // Counted as they are taken: a count over the whole bitmap would cost a small sync more
    // than the rest of its transfer.
    found.free = kHandles - 1;
    uint32_t highest = 0;
    const auto take = [&](const IpdRecord& old) {
      if (!found.taken[old.handle]) {
        found.taken[old.handle] = true;
        --found.free;
      }
      highest = std::max<uint32_t>(highest, old.handle);
    };
    for (const IpdDatabase& other : file_.databases) {
      for (const IpdRecord& old : other.records) take(old);
    }
    for (const IpdRecord& old : file_.no_database_records) take(old);
    found.next = highest + 1 < kHandles ? highest + 1 : 1;
  }
  Handles& handles = *handles_;
  if (handles.free == 0) {
    Fail(kHostFailure, "DeviceRecord",
         "The device has no free record handle: all 65,535 are held by its records");
  }
  while (handles.taken[handles.next]) {
    handles.next = handles.next + 1 < kHandles ? handles.next + 1 : 1;
  }
  return static_cast<uint16_t>(handles.next);
}

}  // namespace tarnova
