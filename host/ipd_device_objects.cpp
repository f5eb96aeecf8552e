#include "host/ipd_device.h"

#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "host/ipd_device_internal.h"
#include "platform/error.h"

namespace tarnova {

namespace {

using Arg = TraceArg;
using ipd_device_detail::Fail;

constexpr std::string_view kDataTooLarge = "Field data of ";

}  // namespace

bool IsFieldDataTooLarge(const Error& failure) {
  return failure.number() == kHostInvalidArgument && failure.source() == "DeviceField" &&
         failure.description().starts_with(kDataTooLarge);
}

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
    RecordState::Field& field = record_->fields[field_];
    record_->buffer[field.at + 2] = static_cast<char>(number);
    field.numbered = true;
  }

  void SetData(std::string_view bytes) override {
    Trace(device_->trace_, "SetData", {Arg::Bytes(bytes)});
    RefuseWhenStored();
    if (bytes.size() > kIpdMaxFieldData) {
      Fail(kHostInvalidArgument, "DeviceField",
           std::string(kDataTooLarge) + std::to_string(bytes.size()) +
               " bytes cannot be stored: a device field holds at most 65,535 bytes");
    }
    RecordState& record = *record_;
    const RecordState::Field& field = record.fields[field_];
    const size_t old_size = record.DataSize(field);
    const size_t data_at = field.at + 3;
    const size_t tail_at = data_at + old_size;
    if (tail_at != record.size) {
      // Data set again on a field that others follow: they move along.
      const size_t tail = record.size - tail_at;
      if (bytes.size() > old_size) {
        record.Grow(bytes.size() - old_size);
      } else {
        record.size -= old_size - bytes.size();
      }
      char* const base = record.buffer.data();
      std::memmove(base + data_at + bytes.size(), base + tail_at, tail);
      for (size_t later = field_ + 1; later < record.fields.size(); ++later) {
        record.fields[later].at = record.fields[later].at - old_size + bytes.size();
      }
    } else {
      record.size = data_at;
      record.Grow(bytes.size());
    }
    // Empty data may have no bytes at all, which memcpy must not be given.
    if (!bytes.empty()) std::memcpy(record.buffer.data() + data_at, bytes.data(), bytes.size());
    record.buffer[field.at] = static_cast<char>(bytes.size() & 0xFF);
    record.buffer[field.at + 1] = static_cast<char>(bytes.size() >> 8);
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
    record_->fields.push_back({record_->size, false});
    std::memset(record_->Grow(3), 0, 3);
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
    state_->buffer.swap(device_->spare_bytes_);
    std::memset(state_->Grow(kIpdRecordHeadSize), 0, kIpdRecordHeadSize);
  }

  std::shared_ptr<DeviceFieldList> GetFieldList() override {
    Trace(device_->trace_, "GetFieldList");
    return std::make_shared<FieldListImpl>(device_, state_);
  }

  int32_t CompleteRecord() override {
    Trace(device_->trace_, "CompleteRecord");
    if (state_->stored) Fail(kHostFailure, "DeviceRecord", "The record is already stored");
    for (const RecordState::Field& field : state_->fields) {
      if (!field.numbered) {
        Fail(kHostFailure, "DeviceRecord", "A field of the record has no number");
      }
    }
    const uint16_t handle = device_->Store(db_, *state_);
    state_->stored = true;
    state_->fields.clear();
    state_->size = 0;
    device_->spare_fields_.swap(state_->fields);
    device_->spare_bytes_.swap(state_->buffer);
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
    const IpdDevice& device = *device_;
    size_t count = device.file_.databases[db_].records.size();
    if (device.stream_ && device.stream_->file && device.stream_->db == db_) {
      count += device.stream_->records;
    }
    return ToInt32(static_cast<int64_t>(count));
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

std::shared_ptr<DeviceAccess> IpdDevice::Access() {
  return std::make_shared<AccessImpl>(shared_from_this());
}

}  // namespace tarnova
