#include "host/ipd_device.h"

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "host/ipd_device_internal.h"
#include "platform/error.h"
#include "platform/text_field_appender.h"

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

size_t IpdDevice::RecordState::AddField() {
  fields.push_back({size, false});
  std::memset(Grow(3), 0, 3);
  return fields.size() - 1;
}

void IpdDevice::RecordState::SetNumber(size_t index, int16_t number) {
  if (number < 0 || number > 255) {
    Fail(kHostInvalidArgument, "DeviceField",
         "Field number " + std::to_string(number) +
             " cannot be stored: a device field's number is one byte (0 to 255)");
  }
  Field& field = fields[index];
  buffer[field.at + 2] = static_cast<char>(number);
  field.numbered = true;
}

namespace {

void RefuseFieldData(size_t size) {
  if (size > kIpdMaxFieldData) {
    Fail(kHostInvalidArgument, "DeviceField",
         std::string(kDataTooLarge) + std::to_string(size) +
             " bytes cannot be stored: a device field holds at most 65,535 bytes");
  }
}

}  // namespace

void IpdDevice::RecordState::SetData(size_t index, std::string_view bytes) {
  RefuseFieldData(bytes.size());
  const Field& field = fields[index];
  const size_t old_size = DataSize(field);
  const size_t data_at = field.at + 3;
  const size_t tail_at = data_at + old_size;
  if (tail_at != size) {
    // Data set again on a field that others follow: they move along.
    const size_t tail = size - tail_at;
    if (bytes.size() > old_size) {
      Grow(bytes.size() - old_size);
    } else {
      size -= old_size - bytes.size();
    }
    char* const base = buffer.data();
    std::memmove(base + data_at + bytes.size(), base + tail_at, tail);
    for (size_t later = index + 1; later < fields.size(); ++later) {
      fields[later].at = fields[later].at - old_size + bytes.size();
    }
  } else {
    size = data_at;
    Grow(bytes.size());
  }
  // Empty data may have no bytes at all, which memcpy must not be given.
  if (!bytes.empty()) std::memcpy(buffer.data() + data_at, bytes.data(), bytes.size());
  buffer[field.at] = static_cast<char>(bytes.size() & 0xFF);
  buffer[field.at + 1] = static_cast<char>(bytes.size() >> 8);
}

void IpdDevice::RecordState::SetLastText(std::string_view text) {
  const size_t bytes = text.size() + 1;
  RefuseFieldData(bytes);
  const size_t at = fields.back().at;
  char* const data = Grow(bytes);
  // An empty text may have no bytes at all, which memcpy must not be given.
  if (!text.empty()) std::memcpy(data, text.data(), text.size());
  data[text.size()] = '\0';
  buffer[at] = static_cast<char>(bytes & 0xFF);
  buffer[at + 1] = static_cast<char>(bytes >> 8);
}

// A record being built and the objects through which the add-in builds it, in one allocation:
// the record and its field list are views of it. Field objects are made only for NewField.
struct IpdDevice::RecordObjects : std::enable_shared_from_this<RecordObjects> {
  RecordObjects(std::shared_ptr<IpdDevice> owner, size_t database);

  std::shared_ptr<IpdDevice> device;
  size_t db;
  RecordState state;

  class Record : public DeviceRecord {
   public:
    explicit Record(RecordObjects& objects) : objects_(objects) {}
    std::shared_ptr<DeviceFieldList> GetFieldList() override;
    int32_t CompleteRecord() override;

   private:
    RecordObjects& objects_;
  };

  class FieldList : public DeviceFieldList, public TextFieldAppender {
   public:
    explicit FieldList(RecordObjects& objects) : objects_(objects) {}
    std::shared_ptr<DeviceField> NewField() override;
    void AppendTextField(int16_t number, std::string_view text) override;

   private:
    // A new field of the record, which must not be stored yet.
    size_t Add();
    // AppendTextField as its three calls, each traced and failing where it would on its own.
    [[gnu::noinline]] void AppendOneCallAtATime(int16_t number, std::string_view text);

    RecordObjects& objects_;
  };

  Record record{*this};
  FieldList fields{*this};
};

// A field handed out by NewField: its record and which of the record's fields it is.
class IpdDevice::FieldImpl : public DeviceField {
 public:
  FieldImpl(std::shared_ptr<RecordObjects> objects, size_t field)
      : objects_(std::move(objects)), field_(field) {}

  void SetNumber(int16_t number) override {
    Trace(objects_->device->trace_, "SetNumber", {Arg::Number(number)});
    RefuseWhenStored();
    objects_->state.SetNumber(field_, number);
  }

  void SetData(std::string_view bytes) override {
    Trace(objects_->device->trace_, "SetData", {Arg::Bytes(bytes)});
    RefuseWhenStored();
    objects_->state.SetData(field_, bytes);
  }

 private:
  // A stored record is no longer the field's to change: the change would be lost silently.
  void RefuseWhenStored() const {
    if (objects_->state.stored) {
      Fail(kHostFailure, "DeviceField", "The field's record is already stored");
    }
  }

  std::shared_ptr<RecordObjects> objects_;
  size_t field_;
};

IpdDevice::RecordObjects::RecordObjects(std::shared_ptr<IpdDevice> owner, size_t database)
    : device(std::move(owner)), db(database) {
  state.fields.swap(device->spare_fields_);
  state.buffer.swap(device->spare_bytes_);
  std::memset(state.Grow(kIpdRecordHeadSize), 0, kIpdRecordHeadSize);
}

std::shared_ptr<DeviceFieldList> IpdDevice::RecordObjects::Record::GetFieldList() {
  Trace(objects_.device->trace_, "GetFieldList");
  return {objects_.shared_from_this(), &objects_.fields};
}

int32_t IpdDevice::RecordObjects::Record::CompleteRecord() {
  IpdDevice& device = *objects_.device;
  RecordState& state = objects_.state;
  Trace(device.trace_, "CompleteRecord");
  if (state.stored) Fail(kHostFailure, "DeviceRecord", "The record is already stored");
  for (const RecordState::Field& field : state.fields) {
    if (!field.numbered) Fail(kHostFailure, "DeviceRecord", "A field of the record has no number");
  }
  const uint16_t handle = device.Store(objects_.db, state);
  state.stored = true;
  state.fields.clear();
  state.size = 0;
  device.spare_fields_.swap(state.fields);
  device.spare_bytes_.swap(state.buffer);
  return handle;
}

size_t IpdDevice::RecordObjects::FieldList::Add() {
  if (objects_.state.stored) {
    Fail(kHostFailure, "DeviceFieldList", "The record is already stored");
  }
  return objects_.state.AddField();
}

std::shared_ptr<DeviceField> IpdDevice::RecordObjects::FieldList::NewField() {
  Trace(objects_.device->trace_, "NewField");
  const size_t index = Add();
  return std::make_shared<FieldImpl>(objects_.shared_from_this(), index);
}

void IpdDevice::RecordObjects::FieldList::AppendTextField(int16_t number, std::string_view text) {
  RecordState& state = objects_.state;
  const size_t data_size = text.size() + 1;
  if (objects_.device->trace_ != nullptr || state.stored || number < 0 || number > 255 ||
      data_size > kIpdMaxFieldData) [[unlikely]] {
    AppendOneCallAtATime(number, text);
    return;
  }
  // The field's header and data written in one step, as the file holds them.
  const size_t at = state.size;
  char* const field = state.Grow(3 + data_size);
  field[0] = static_cast<char>(data_size & 0xFF);
  field[1] = static_cast<char>(data_size >> 8);
  field[2] = static_cast<char>(number);
  // An empty text may have no bytes at all, which memcpy must not be given.
  if (!text.empty()) std::memcpy(field + 3, text.data(), text.size());
  field[3 + text.size()] = '\0';
  state.fields.push_back({at, true});
}

void IpdDevice::RecordObjects::FieldList::AppendOneCallAtATime(int16_t number,
                                                               std::string_view text) {
  CallTrace* const trace = objects_.device->trace_;
  Trace(trace, "NewField");
  const size_t index = Add();
  Trace(trace, "SetNumber", {Arg::Number(number)});
  objects_.state.SetNumber(index, number);
  if (trace != nullptr) {
    std::string bytes(text);
    bytes.push_back('\0');
    Trace(trace, "SetData", {Arg::Bytes(bytes)});
  }
  objects_.state.SetLastText(text);
}

class IpdDevice::RecordListImpl : public DeviceRecordList {
 public:
  RecordListImpl(std::shared_ptr<IpdDevice> device, size_t db)
      : device_(std::move(device)), db_(db) {}

  std::shared_ptr<DeviceRecord> NewRecord() override {
    Trace(device_->trace_, "NewRecord");
    const auto objects = std::make_shared<RecordObjects>(device_, db_);
    return {objects, &objects->record};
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
