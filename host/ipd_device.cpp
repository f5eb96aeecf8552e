#include "host/ipd_device.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>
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

// The bytes before a record's fields: database, length, db_version, handle, unique ID.
constexpr size_t kRecordHeadSize = 13;

}  // namespace

// A record being built, already in the form the file holds it: the record's header, filled in
// when it is stored, then each field's header and data in the order the fields were made. So
// building a record costs a few allocations, not several per field, and storing it is one
// copy; the buffers are borrowed from the device and handed back once the record is stored,
// keeping their capacity.
struct IpdDevice::RecordState {
  // database (2), length (4), db_version (1), handle (2), unique_id (4)
  static constexpr size_t kHeaderSize = 13;
  using Field = PendingField;
  std::vector<Field> fields;
  // The record's bytes are the first `size` of `buffer`, and the rest is room: adding a field's
  // bytes is then a copy, with no call to make room each time.
  std::string buffer;
  size_t size = 0;
  bool stored = false;

  std::string_view bytes() const { return {buffer.data(), size}; }
  // Adds `n` bytes at the end, not yet set; returns where they are.
  char* Grow(size_t n) {
    if (buffer.size() - size < n) buffer.resize(std::max(2 * buffer.size(), size + n));
    char* const at = buffer.data() + size;
    size += n;
    return at;
  }
  size_t DataSize(const Field& field) const {
    return static_cast<uint8_t>(buffer[field.at]) | static_cast<uint8_t>(buffer[field.at + 1]) << 8;
  }
};

// The stream of StreamTo: the new file, and how many records of database `db` it holds.
struct IpdDevice::Stream {
  size_t db = 0;
  std::unique_ptr<Replacement> file;
  size_t records = 0;
  // Whether the file can be used: no stream is begun again once one could not be.
  bool usable = true;
  // Whether Save has moved it into place: the records are no longer anywhere in memory.
  bool saved = false;
  // The copy of the old records around the streamed ones, for a device read from a file.
  std::unique_ptr<Copy> copy;
};

struct IpdDevice::Copy {
  std::unique_ptr<SequentialFile> source;
  uint64_t at = 0;           // bytes of the old file read so far
  size_t next = 0;           // the next of old_records_
  bool head = false;         // whether the head was written
  std::vector<bool> placed;  // the databases whose run was written
  std::string buffer;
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
    RecordState::Field& field = record_->fields[field_];
    record_->buffer[field.at + 2] = static_cast<char>(number);
    field.numbered = true;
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
    std::memset(state_->Grow(RecordState::kHeaderSize), 0, RecordState::kHeaderSize);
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

IpdDevice::IpdDevice(IpdFile file, CallTrace* trace) : file_(std::move(file)), trace_(trace) {}

IpdDevice::~IpdDevice() { durable_.reset(); }

void IpdDevice::MakeDurableAhead() {
  WaitForDurable();
  if (!stream_ || !stream_->file || broken_) return;
  WritableFile* file = &stream_->file->file();
  // Where no thread can be had, Save makes it durable as before.
  durable_ = stream_system_->StartWorkers(1, [file](size_t) { file->Flush(); });
  if (!durable_) return;
  try {
    durable_->Hand(0);
  } catch (const std::bad_alloc&) {
    durable_.reset();
  }
}

void IpdDevice::WaitForDurable() {
  if (!durable_) return;
  const std::unique_ptr<Workers> durable = std::move(durable_);
  try {
    durable->Await(0);
    return;
  } catch (const Error& error) {
    broken_ = Error(error.number(), "The device file could not be written: " + error.description(),
                    "DeviceRecord");
  } catch (...) {
    broken_ = Error(kHostFailure, "The device file could not be written", "DeviceRecord");
  }
  if (stream_) {
    stream_->file.reset();
    stream_->usable = false;
  }
}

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

IpdRecord& IpdDevice::ModelRecord(const OldRecord& old) {
  return old.db == kIpdNoDatabase ? file_.no_database_records[old.index]
                                  : file_.databases[old.db].records[old.index];
}

Error IpdDevice::OldFileChanged(const std::string& what) const {
  return Error(kHostFailure,
               source_path_ + " changed while the sync ran (" + what +
                   "), so its other databases cannot be kept; sync again",
               "tarnova-host");
}

Error IpdDevice::NotReadAgain(const Error& failure) const {
  return Error(failure.number(),
               source_path_ + " could not be read again: " + failure.description(),
               failure.source());
}

void IpdDevice::CheckOldRecord(const OldRecord& old, std::string_view bytes) const {
  if (IpdBytesHash(bytes) != old.place.hash) {
    throw OldFileChanged("the record at byte " + std::to_string(old.place.at) + " differs");
  }
}

void IpdDevice::ReadOldRecords() {
  if (old_records_read_) return;
  std::string bytes;
  try {
    bytes = source_system_->ReadWholeFile(source_path_);
  } catch (const Error& failure) {
    throw NotReadAgain(failure);
  }
  if (bytes.size() != source_size_) throw OldFileChanged("its size is not the same");
  for (const OldRecord& old : old_records_) {
    if (old.db != kIpdNoDatabase && cleared_[old.db]) continue;
    CheckOldRecord(old, std::string_view(bytes).substr(old.place.at, old.place.size));
    ModelRecord(old).fields.assign(bytes, old.place.at + kRecordHeadSize,
                                   old.place.size - kRecordHeadSize);
  }
  old_records_read_ = true;
}

bool IpdDevice::CanCopy() const {
  for (size_t db = 0; db < changed_databases_.size(); ++db) {
    if (changed_databases_[db] && !cleared_[db]) return false;
  }
  return true;
}

void IpdDevice::CopyOldRecord(WritableFile& out, Copy& copy, const OldRecord& old) {
  if (!copy.source) {
    try {
      copy.source = source_system_->OpenForReading(source_path_);
    } catch (const Error& failure) {
      throw NotReadAgain(failure);
    }
    const std::optional<uint64_t> size = copy.source->SizeHint();
    if (size && *size != source_size_) throw OldFileChanged("its size is not the same");
    copy.at = 0;
  }
  constexpr size_t kPiece = size_t{1} << 16;
  // Up to the record: what lies between (the head, records of emptied databases) is passed over.
  while (copy.at < old.place.at) {
    copy.buffer.resize(static_cast<size_t>(std::min<uint64_t>(kPiece, old.place.at - copy.at)));
    const size_t got = copy.source->Read(copy.buffer.data(), copy.buffer.size());
    if (got == 0) throw OldFileChanged("it is shorter");
    copy.at += got;
  }
  copy.buffer.resize(static_cast<size_t>(old.place.size));
  for (size_t have = 0; have < copy.buffer.size();) {
    const size_t got = copy.source->Read(copy.buffer.data() + have, copy.buffer.size() - have);
    if (got == 0) throw OldFileChanged("it is shorter");
    have += got;
  }
  copy.at += old.place.size;
  CheckOldRecord(old, copy.buffer);
  out.Append(copy.buffer);
}

void IpdDevice::WriteCopying(WritableFile& out, Copy& copy, std::optional<size_t> stop_before) {
  if (!copy.head) {
    out.Append(IpdHead(file_));
    copy.head = true;
    copy.placed.assign(file_.databases.size(), false);
  }
  // Writes database `db`'s run; true when it is the one to stop before.
  const auto run = [&](size_t db) {
    copy.placed[db] = true;
    if (db == stop_before) return true;
    for (const IpdRecord& record : file_.databases[db].records) {
      out.Append(IpdRecordHead(static_cast<uint16_t>(db), record));
      out.Append(record.fields);
    }
    return false;
  };
  for (; copy.next < old_records_.size(); ++copy.next) {
    const OldRecord& old = old_records_[copy.next];
    if (old.db == kIpdNoDatabase || !changed_databases_[old.db]) {
      CopyOldRecord(out, copy, old);
    } else if (!copy.placed[old.db] && run(old.db)) {
      ++copy.next;
      return;
    }
  }
  for (size_t db = 0; db < file_.databases.size(); ++db) {
    if (changed_databases_[db] && !copy.placed[db] && run(db)) return;
  }
}

std::shared_ptr<DeviceAccess> IpdDevice::Access() {
  return std::make_shared<AccessImpl>(shared_from_this());
}

void IpdDevice::StreamTo(System& system, const std::string& path) {
  stream_system_ = &system;
  stream_path_ = path;
}

void IpdDevice::StopStreaming() {
  WaitForDurable();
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
    record.fields.assign(state.bytes().substr(RecordState::kHeaderSize));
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
    uint32_t highest = 0;
    const auto take = [&](const IpdRecord& old) {
      found.taken[old.handle] = true;
      highest = std::max<uint32_t>(highest, old.handle);
    };
    for (const IpdDatabase& other : file_.databases) {
      for (const IpdRecord& old : other.records) take(old);
    }
    for (const IpdRecord& old : file_.no_database_records) take(old);
    found.free = static_cast<size_t>(std::count(found.taken.begin(), found.taken.end(), false));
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

bool IpdDevice::StreamRecord(size_t db, const IpdRecord& header, RecordState& state) {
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
    // Old records that are not in memory are copied in file order, which a change to a
    // database that was not emptied would not keep to.
    if (!old_records_read_ && !CanCopy()) return false;
    try {
      stream_->file = std::make_unique<Replacement>(*stream_system_, stream_path_);
      WritableFile& out = stream_->file->file();
      if (!old_records_read_) {
        stream_->copy = std::make_unique<Copy>();
        WriteCopying(out, *stream_->copy, db);
      } else {
        stream_->copy.reset();
        SerializeIpdAround(
            file_, db, [&out](std::string_view piece) { out.Append(piece); },
            [](std::string_view) {});
      }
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
  const size_t length = state.size - 6;
  if (length > 0xFFFFFFFFu) Fail(kHostFailure, "DeviceRecord", "The record is above 4 GiB");
  std::string& out = state.buffer;
  const auto put = [&out](size_t at, uint32_t value, int width) {
    for (int i = 0; i < width; ++i) {
      out[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
    }
  };
  put(0, static_cast<uint32_t>(db), 2);
  put(2, static_cast<uint32_t>(length), 4);
  put(6, header.db_version, 1);
  put(7, header.handle, 2);
  put(9, header.unique_id, 4);
  try {
    stream_->file->file().Append(state.bytes());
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
  WaitForDurable();
  if (broken_) throw *broken_;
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

std::optional<FileStamp> IpdDevice::Expected(const std::string& path) const {
  if (path != source_path_) return std::nullopt;
  return source_stamp_;
}

bool IpdDevice::Save(System& system, const std::string& path) {
  WaitForDurable();
  if (broken_) throw *broken_;
  if (!changed_ || written_out_) return false;
  try {
    if (stream_ && stream_->file) {
      WritableFile& out = stream_->file->file();
      if (stream_->copy) {
        WriteCopying(out, *stream_->copy, std::nullopt);
      } else {
        SerializeIpdAround(
            file_, stream_->db, [](std::string_view) {},
            [&out](std::string_view piece) { out.Append(piece); });
      }
      stream_->copy.reset();
      const std::unique_ptr<Replacement> file = std::move(stream_->file);
      file->Commit(Expected(path));
      stream_->saved = true;
      written_out_ = true;
      return true;
    }
    if (!old_records_read_ && CanCopy()) {
      // The old records copied into a new file beside the old one. Where none can be made,
      // they are read into memory and the file is written as a held device is (in place).
      std::optional<Replacement> replacement;
      try {
        replacement.emplace(system, path);
        Copy copy;
        WriteCopying(replacement->file(), copy, std::nullopt);
        replacement->Complete();
      } catch (const Error& failure) {
        if (failure.number() != kPermissionDenied && failure.number() != kDiskFull) throw;
        replacement.reset();
      }
      if (replacement) {
        replacement->Commit(Expected(path));
        written_out_ = true;
        return true;
      }
    }
    ReadOldRecords();
    ReplaceWhole(
        system, path,
        [this](WritableFile& out) {
          SerializeIpd(file_, [&out](std::string_view piece) { out.Append(piece); });
        },
        Expected(path));
  } catch (const std::length_error& error) {
    throw Error(kHostFailure, path + " cannot hold the device: " + error.what(), "tarnova-host");
  }
  return true;
}

}  // namespace tarnova
