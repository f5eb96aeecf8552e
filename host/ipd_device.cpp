#include "host/ipd_device.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>

#include "common/settings.h"
#include "platform/error.h"
#include "platform/replace_whole.h"

namespace tarnova {

namespace {

using Arg = TraceArg;

// A status the host reports for a call it cannot carry out.
[[noreturn]] void Fail(int32_t status, const char* object, const std::string& description) {
  throw Error(status, description, object);
}

}  // namespace

// A record being built. The fields' data lie back to back in one buffer, so that building a
// record costs a few allocations, not several per field; the buffers are borrowed from the
// device and handed back once the record is stored, keeping their capacity.
struct IpdDevice::RecordState {
  using Field = PendingField;
  std::vector<Field> fields;
  std::string data;
  bool stored = false;
};

class IpdDevice::FieldImpl : public DeviceField {
 public:
  FieldImpl(std::shared_ptr<IpdDevice> device, std::shared_ptr<RecordState> record, size_t field)
      : device_(std::move(device)), record_(std::move(record)), field_(field) {}

  // The field list hands out one object again once the caller has let go of it.
  void Rebind(size_t field) { field_ = field; }

  void SetNumber(int16_t number) override {
    Trace(device_->trace_, "SetNumber", {Arg::Number(number)});
    RefuseWhenStored();
    if (number < 0 || number > 255) {
      Fail(kHostInvalidArgument, "DeviceField",
           "Field number " + std::to_string(number) +
               " cannot be stored: a device field's number is one byte (0 to 255)");
    }
    record_->fields[field_].type = static_cast<uint8_t>(number);
  }

  void SetData(std::string_view bytes) override {
    Trace(device_->trace_, "SetData", {Arg::Bytes(bytes)});
    RefuseWhenStored();
    if (bytes.size() > kIpdMaxFieldData) {
      Fail(kHostInvalidArgument, "DeviceField",
           "Field data of " + std::to_string(bytes.size()) +
               " bytes cannot be stored: a device field holds at most 65,535 bytes");
    }
    RecordState& record = *record_;
    RecordState::Field& field = record.fields[field_];
    // Data set again replaces the old in place when it is the last in the buffer; elsewhere the
    // old bytes are left unused until the record is stored.
    if (field.size > 0 && field.offset + field.size == record.data.size()) {
      record.data.resize(field.offset);
    }
    field.offset = record.data.size();
    field.size = bytes.size();
    record.data.append(bytes);
  }

 private:
  // A stored record is no longer the field's to change: the change would be lost silently.
  void RefuseWhenStored() const {
    if (record_->stored) Fail(kHostFailure, "DeviceField", "The field's record is already stored");
  }

  std::shared_ptr<IpdDevice> device_;
  std::shared_ptr<RecordState> record_;
  size_t field_;
};

class IpdDevice::FieldListImpl : public DeviceFieldList {
 public:
  FieldListImpl(std::shared_ptr<IpdDevice> device, std::shared_ptr<RecordState> record)
      : device_(std::move(device)), record_(std::move(record)) {}

  std::shared_ptr<DeviceField> NewField() override {
    Trace(device_->trace_, "NewField");
    if (record_->stored) Fail(kHostFailure, "DeviceFieldList", "The record is already stored");
    const size_t index = record_->fields.size();
    record_->fields.emplace_back();
    if (spare_ && spare_.use_count() == 1) {
      spare_->Rebind(index);
    } else {
      spare_ = std::make_shared<FieldImpl>(device_, record_, index);
    }
    return spare_;
  }

 private:
  std::shared_ptr<IpdDevice> device_;
  std::shared_ptr<RecordState> record_;
  // The field object handed out last: taken again for the next field once nobody else holds it.
  std::shared_ptr<FieldImpl> spare_;
};

class IpdDevice::RecordImpl : public DeviceRecord {
 public:
  RecordImpl(std::shared_ptr<IpdDevice> device, size_t db)
      : device_(std::move(device)), db_(db), state_(std::make_shared<RecordState>()) {
    state_->fields.swap(device_->spare_fields_);
    state_->data.swap(device_->spare_data_);
  }

  std::shared_ptr<DeviceFieldList> GetFieldList() override {
    Trace(device_->trace_, "GetFieldList");
    return std::make_shared<FieldListImpl>(device_, state_);
  }

  int32_t CompleteRecord() override {
    Trace(device_->trace_, "CompleteRecord");
    if (state_->stored) Fail(kHostFailure, "DeviceRecord", "The record is already stored");
    size_t size = 0;
    for (const RecordState::Field& field : state_->fields) {
      if (!field.type) {
        Fail(kHostFailure, "DeviceRecord", "A field of the record has no number");
      }
      size += 3 + field.size;
    }
    IpdRecord record;
    record.fields.reserve(size);
    const std::string_view data = state_->data;
    for (const RecordState::Field& field : state_->fields) {
      record.AddField(*field.type, data.substr(field.offset, field.size));
    }
    const uint16_t handle = device_->Store(db_, std::move(record));
    state_->stored = true;
    state_->fields.clear();
    state_->data.clear();
    device_->spare_fields_.swap(state_->fields);
    device_->spare_data_.swap(state_->data);
    return handle;
  }

 private:
  std::shared_ptr<IpdDevice> device_;
  size_t db_;
  std::shared_ptr<RecordState> state_;
};

class IpdDevice::RecordListImpl : public DeviceRecordList {
 public:
  RecordListImpl(std::shared_ptr<IpdDevice> device, size_t db)
      : device_(std::move(device)), db_(db) {}

  std::shared_ptr<DeviceRecord> NewRecord() override {
    Trace(device_->trace_, "NewRecord");
    return std::make_shared<RecordImpl>(device_, db_);
  }

 private:
  std::shared_ptr<IpdDevice> device_;
  size_t db_;
};

class IpdDevice::DatabaseImpl : public DeviceDatabase {
 public:
  DatabaseImpl(std::shared_ptr<IpdDevice> device, size_t db)
      : device_(std::move(device)), db_(db) {}

  int32_t RecordCount() override {
    Trace(device_->trace_, "RecordCount");
    return ToInt32(static_cast<int64_t>(device_->file_.databases[db_].records.size()));
  }
  std::string Name() override {
    Trace(device_->trace_, "Name");
    return device_->file_.databases[db_].name;
  }
  std::shared_ptr<DeviceRecordList> GetRecordList(int32_t which) override {
    Trace(device_->trace_, "GetRecordList", {Arg::Number(which)});
    return std::make_shared<RecordListImpl>(device_, db_);
  }
  void ClearDataB() override {
    Trace(device_->trace_, "ClearDataB");
    device_->Clear(db_);
  }
  void ClearDataA() override {
    Trace(device_->trace_, "ClearDataA");
    device_->Clear(db_);
  }

 private:
  std::shared_ptr<IpdDevice> device_;
  size_t db_;
};

class IpdDevice::EnumeratorImpl : public DeviceDatabaseEnumerator {
 public:
  explicit EnumeratorImpl(std::shared_ptr<IpdDevice> device) : device_(std::move(device)) {}

  std::shared_ptr<HostObject> Next() override {
    Trace(device_->trace_, "Next");
    if (next_ >= device_->file_.databases.size()) return nullptr;
    return std::make_shared<DatabaseImpl>(device_, next_++);
  }

 private:
  std::shared_ptr<IpdDevice> device_;
  size_t next_ = 0;
};

class IpdDevice::DatabaseListImpl : public DeviceDatabaseList {
 public:
  explicit DatabaseListImpl(std::shared_ptr<IpdDevice> device) : device_(std::move(device)) {}

  int32_t Count() override {
    Trace(device_->trace_, "Count");
    return static_cast<int32_t>(device_->file_.databases.size());
  }
  std::unique_ptr<DeviceDatabaseEnumerator> Enumerate() override {
    Trace(device_->trace_, "Enumerate");
    return std::make_unique<EnumeratorImpl>(device_);
  }

 private:
  std::shared_ptr<IpdDevice> device_;
};

class IpdDevice::AccessImpl : public DeviceAccess {
 public:
  explicit AccessImpl(std::shared_ptr<IpdDevice> device) : device_(std::move(device)) {}

  std::shared_ptr<DeviceDatabaseList> GetDatabaseList() override {
    Trace(device_->trace_, "GetDatabaseList");
    return std::make_shared<DatabaseListImpl>(device_);
  }

 private:
  std::shared_ptr<IpdDevice> device_;
};

std::shared_ptr<IpdDevice> IpdDevice::Create(IpdFile file, CallTrace* trace) {
  std::shared_ptr<IpdDevice> device(new IpdDevice(std::move(file), trace));
  for (const IpdDatabase& db : device->file_.databases) {
    uint8_t version = 0;
    for (const IpdRecord& record : db.records) version = std::max(version, record.db_version);
    device->versions_.push_back(version);
  }
  device->next_unique_ids_.resize(device->file_.databases.size());
  return device;
}

std::shared_ptr<IpdDevice> IpdDevice::Load(System& system, const std::string& path,
                                           CallTrace* trace) {
  std::optional<IpdFile> file = ReadIpdFile(system, path);
  if (!file) {
    file.emplace();
    // The product's database, as on a handheld where it was installed and never synced.
    file->databases.push_back({ProductName, {}});
  }
  return Create(std::move(*file), trace);
}

std::shared_ptr<DeviceAccess> IpdDevice::Access() {
  return std::make_shared<AccessImpl>(shared_from_this());
}

void IpdDevice::Clear(size_t db) {
  std::vector<IpdRecord>& records = file_.databases[db].records;
  if (!records.empty()) changed_ = true;
  records.clear();
  next_handle_.reset();
  next_unique_ids_[db] = 1;
}

uint16_t IpdDevice::Store(size_t db, IpdRecord record) {
  std::vector<IpdRecord>& records = file_.databases[db].records;
  if (!next_handle_) {
    uint32_t next = 1;
    for (const IpdDatabase& other : file_.databases) {
      for (const IpdRecord& old : other.records) next = std::max<uint32_t>(next, old.handle + 1u);
    }
    for (const IpdRecord& old : file_.no_database_records) {
      next = std::max<uint32_t>(next, old.handle + 1u);
    }
    next_handle_ = next;
  }
  std::optional<uint64_t>& next_unique_id = next_unique_ids_[db];
  if (!next_unique_id) {
    next_unique_id = 1;
    for (const IpdRecord& old : records) {
      next_unique_id = std::max<uint64_t>(*next_unique_id, old.unique_id + uint64_t{1});
    }
  }
  if (*next_handle_ > 0xFFFF) {
    Fail(kHostFailure, "DeviceRecord",
         "The device has no free record handle after the highest it holds");
  }
  if (*next_unique_id > 0xFFFFFFFFu) {
    Fail(kHostFailure, "DeviceRecord",
         "The database " + file_.databases[db].name +
             " has no free unique ID after the highest it holds");
  }
  record.db_version = versions_[db];
  record.handle = static_cast<uint16_t>((*next_handle_)++);
  record.unique_id = static_cast<uint32_t>((*next_unique_id)++);
  records.push_back(std::move(record));
  changed_ = true;
  return records.back().handle;
}

bool IpdDevice::Save(System& system, const std::string& path) const {
  if (!changed_) return false;
  try {
    ReplaceWhole(system, path, [this](WritableFile& out) {
      SerializeIpd(file_, [&out](std::string_view piece) { out.Append(piece); });
    });
  } catch (const std::length_error& error) {
    throw Error(kHostFailure, path + " cannot hold the device: " + error.what(), "tarnova-host");
  }
  return true;
}

}  // namespace tarnova
