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

// The stream of StreamTo: the new file, and how many records of database `db` it holds.
struct IpdDevice::Stream {
  size_t db = 0;
  std::unique_ptr<Replacement> file;
  size_t records = 0;
  // One record's bytes, formed here and handed to the file whole.
  std::string record;
  // Whether the file can be used: no stream is begun again once one could not be.
  bool usable = true;
  // Whether Save has moved it into place: the records are no longer anywhere in memory.
  bool saved = false;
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
    for (const RecordState::Field& field : state_->fields) {
      if (!field.type) {
        Fail(kHostFailure, "DeviceRecord", "A field of the record has no number");
      }
    }
    const uint16_t handle = device_->Store(db_, *state_);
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

IpdDevice::IpdDevice(IpdFile file, CallTrace* trace) : file_(std::move(file)), trace_(trace) {}

IpdDevice::~IpdDevice() = default;

std::shared_ptr<IpdDevice> IpdDevice::Create(IpdFile file, CallTrace* trace) {
  std::shared_ptr<IpdDevice> device(new IpdDevice(std::move(file), trace));
  for (const IpdDatabase& db : device->file_.databases) {
    uint8_t version = 0;
    for (const IpdRecord& record : db.records) version = std::max(version, record.db_version);
    device->versions_.push_back(version);
  }
  device->next_unique_ids_.resize(device->file_.databases.size());
  device->changed_databases_.resize(device->file_.databases.size());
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

void IpdDevice::StreamTo(System& system, const std::string& path) {
  stream_system_ = &system;
  stream_path_ = path;
}

void IpdDevice::StopStreaming() {
  if (stream_ && stream_->file) {
    stream_->file.reset();
    if (!broken_) {
      broken_ =
          Error(kHostFailure, "The device's new records are gone with its stream", "tarnova-host");
    }
  }
  stream_system_ = nullptr;
}

void IpdDevice::Clear(size_t db) {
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
  // The records to come are new ones: they are written as one run where the first old one
  // stood, never spread over the old ones' places.
  bool first = true;
  std::erase_if(file_.record_order, [&](uint16_t in_order) {
    if (in_order != db) return false;
    return !std::exchange(first, false);
  });
  next_handle_.reset();
  next_unique_ids_[db] = 1;
}

uint16_t IpdDevice::Store(size_t db, const RecordState& state) {
  if (broken_) throw *broken_;
  if (stream_ && stream_->saved) Fail(kHostFailure, "DeviceRecord", "The device is already saved");
  if (stream_ && stream_->file && stream_->db != db) EndStream();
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
  const auto handle = static_cast<uint16_t>(*next_handle_);
  IpdRecord record;
  record.db_version = versions_[db];
  record.handle = handle;
  record.unique_id = static_cast<uint32_t>(*next_unique_id);
  if (!StreamRecord(db, record, state)) {
    size_t size = 0;
    for (const PendingField& field : state.fields) size += 3 + field.size;
    record.fields.reserve(size);
    const std::string_view data = state.data;
    for (const PendingField& field : state.fields) {
      record.AddField(*field.type, data.substr(field.offset, field.size));
    }
    records.push_back(std::move(record));
  }
  ++*next_handle_;
  ++*next_unique_id;
  changed_ = true;
  changed_databases_[db] = true;
  return handle;
}

namespace {

void PutLe(std::string& out, uint32_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

}  // namespace

bool IpdDevice::StreamRecord(size_t db, const IpdRecord& header, const RecordState& state) {
  if (stream_system_ == nullptr || (stream_ && !stream_->usable)) return false;
  if (!stream_ || !stream_->file) {
    // Only a database emptied in this run, and the only one changed, is streamed: everything
    // else in the file is then written as it was read, before and after it.
    if (!file_.databases[db].records.empty()) return false;
    for (size_t other = 0; other < changed_databases_.size(); ++other) {
      if (other != db && changed_databases_[other]) return false;
    }
    if (!stream_) stream_ = std::make_unique<Stream>();
    stream_->db = db;
    stream_->records = 0;
    try {
      stream_->file = std::make_unique<Replacement>(*stream_system_, stream_path_);
      WritableFile& out = stream_->file->file();
      SerializeIpdAround(
          file_, db, [&out](std::string_view piece) { out.Append(piece); },
          [](std::string_view) {});
    } catch (const Error&) {
      // Held in memory instead; Save reports what still stands in the way.
      stream_->file.reset();
      stream_->usable = false;
      return false;
    } catch (const std::length_error&) {
      stream_->file.reset();
      stream_->usable = false;
      return false;
    }
  }
  size_t size = 0;
  for (const PendingField& field : state.fields) size += 3 + field.size;
  if (size > 0xFFFFFFFFu - 7) Fail(kHostFailure, "DeviceRecord", "The record is above 4 GiB");
  std::string& out = stream_->record;
  out.clear();
  PutLe(out, static_cast<uint32_t>(db), 2);
  PutLe(out, static_cast<uint32_t>(7 + size), 4);
  out.push_back(static_cast<char>(header.db_version));
  PutLe(out, header.handle, 2);
  PutLe(out, header.unique_id, 4);
  const std::string_view data = state.data;
  for (const PendingField& field : state.fields) {
    PutLe(out, static_cast<uint32_t>(field.size), 2);
    out.push_back(static_cast<char>(*field.type));
    out.append(data.substr(field.offset, field.size));
  }
  try {
    stream_->file->file().Append(out);
  } catch (const Error& failure) {
    // What was written cannot be trusted now: the stream ends, the device is not saved.
    stream_->file.reset();
    stream_->usable = false;
    broken_ =
        Error(failure.number(), "The device file could not be written: " + failure.description(),
              "DeviceRecord");
    throw *broken_;
  }
  ++stream_->records;
  return true;
}
void IpdDevice::EndStream() {
  Stream& stream = *stream_;
  // The file so far is a whole IPD file: read back, its records of the database are held.
  try {
    stream.file->file().Flush();
    IpdFile so_far = ParseIpd(stream_system_->ReadWholeFile(stream.file->temporary()));
    file_.databases[stream.db].records = std::move(so_far.databases[stream.db].records);
  } catch (const Error& failure) {
    broken_ =
        Error(failure.number(), "The device file could not be read back: " + failure.description(),
              "DeviceRecord");
  } catch (const IpdFormatError& format) {
    broken_ =
        Error(kHostFailure, std::string("The device file could not be read back: ") + format.what(),
              "DeviceRecord");
  }
  stream.file.reset();
  stream.usable = false;
  stream.records = 0;
  if (broken_) throw *broken_;
}

bool IpdDevice::Save(System& system, const std::string& path) {
  if (broken_) throw *broken_;
  if (!changed_ || (stream_ && stream_->saved)) return false;
  try {
    if (stream_ && stream_->file) {
      WritableFile& out = stream_->file->file();
      SerializeIpdAround(
          file_, stream_->db, [](std::string_view) {},
          [&out](std::string_view piece) { out.Append(piece); });
      const std::unique_ptr<Replacement> file = std::move(stream_->file);
      file->Commit();
      stream_->saved = true;
      return true;
    }
    ReplaceWhole(system, path, [this](WritableFile& out) {
      SerializeIpd(file_, [&out](std::string_view piece) { out.Append(piece); });
    });
  } catch (const std::length_error& error) {
    throw Error(kHostFailure, path + " cannot hold the device: " + error.what(), "tarnova-host");
  }
  return true;
}

}  // namespace tarnova
