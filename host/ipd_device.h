// The handheld played from an IPD backup file: the Desktop API objects that the add-in walks
// (DeviceAccess down to DeviceField), over an IpdFile held in memory.
//
// - The databases are the file's, in its order. A record the add-in completes is stored with
//   the highest db_version its database's records carried when the file was read (0 when it
//   had none), the first free handle after the highest the whole file holds, going on from 1
//   past 0xFFFF (handles are numbered through the file, as in real backups; 0 is never given),
//   and the unique ID after the highest its database holds (1 after the database was cleared);
//   a record never completed is discarded. Only a file whose every handle is taken fails.
// - ClearDataA and ClearDataB each empty the database.
// - A device field's number is the IPD field's type byte, so only 0 to 255 can be stored; field
//   data is at most 65,535 bytes. Either fault is a failing host call (E_INVALIDARG).
// - A record being built is one allocation, its fields' bytes in it; a field list also offers
//   TextFieldAppender, through which a field is added with no object made for it.
// - Every other database and record stays as it was read, byte for byte.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/ipd_file.h"
#include "host/json_lines.h"
#include "platform/desktop_api.h"
#include "platform/error.h"
#include "platform/system.h"

namespace tarnova {

// Status codes of failing host calls, as the COM host would return them.
inline constexpr int32_t kHostInvalidArgument = static_cast<int32_t>(0x80070057u);
inline constexpr int32_t kHostFailure = static_cast<int32_t>(0x80004005u);

// Whether `failure` is a device field's refusal of data above kIpdMaxFieldData bytes.
bool IsFieldDataTooLarge(const Error& failure);

class IpdDevice : public std::enable_shared_from_this<IpdDevice> {
 public:
  // A device holding `file`; `trace`, when given, records every call made on its objects and
  // must outlive them.
  static std::shared_ptr<IpdDevice> Create(IpdFile file, CallTrace* trace = nullptr);
  // The device of the file at `path`, read through `system`; a missing file is a device with one
  // empty database "Tarnova". Throws IpdFileError when the file cannot be read or is malformed.
  // The records' fields are not held: they are copied from the file when the device is written
  // (Save, StreamTo), so the file must stay as it is until then; one that changed in between
  // fails the write. Such a device is written once.
  static std::shared_ptr<IpdDevice> Load(System& system, const std::string& path,
                                         CallTrace* trace = nullptr);

  // The object the host passes to Process as pRimDeviceAccess.
  std::shared_ptr<DeviceAccess> Access();

  // Whether a call has changed the device (a record cleared or stored).
  bool changed() const { return changed_; }
  // The device as it stands, the fields of the records read from the file read again from it
  // now (Load keeps them there). Throws Error when it can no longer be read as it was.
  const IpdFile& file();

  // From now on, the records stored in a database once it was cleared go straight into the new
  // file that is to replace `path` (a temporary file beside it, made through `system`) instead
  // of memory, and Save completes that file: a large database is never held whole. Where no
  // such file can be made, they are held as before; a failure to write it fails the record's
  // CompleteRecord. The streamed records are not in file(). `system` must outlive the device.
  void StreamTo(System& system, const std::string& path);
  // Ends StreamTo before its System goes: a stream not saved is removed with its file, and the
  // device, which no longer holds those records, cannot be saved.
  void StopStreaming();
  // Makes what was streamed so far durable in the background while the caller goes on with
  // other work (the host: once the add-in writes the collection), so that Save waits little
  // for the disk. Whatever the device is asked next waits for it first; a failure fails Save.
  void MakeDurableAhead();

  // Writes the device to `path` when it changed: to a temporary file beside it, made durable,
  // then put in its place in one step, so the file is whole or as it was. Returns whether it
  // wrote. Throws Error. A device loaded from `path` is written there only while the file is
  // still the one read (or still missing, when it was): one that another program changed or
  // replaced meanwhile is kept, and Save throws FileChanged(). When records were streamed
  // (StreamTo), their file is completed and moved into place through the System it was made with,
  // and `path` must be the same.
  bool Save(System& system, const std::string& path);

 private:
  class AccessImpl;
  class DatabaseListImpl;
  class EnumeratorImpl;
  class DatabaseImpl;
  class RecordListImpl;
  class FieldImpl;
  struct RecordState;
  struct RecordObjects;
  // A field of a record being built: where its header lies in the record's bytes, and whether
  // its number was set.
  struct PendingField {
    size_t at = 0;
    bool numbered = false;
  };

  IpdDevice(IpdFile file, CallTrace* trace);

 public:
  ~IpdDevice();

 private:
  void Clear(size_t db);
  // Stores the completed record `record` in database `db`; returns its handle.
  uint16_t Store(size_t db, RecordState& record);
  // Writes one record to the stream, beginning it when there is none; false when it cannot be
  // begun (the record is then held).
  bool StreamRecord(size_t db, const IpdRecord& header, RecordState& record);
  // Takes the streamed records back into memory and ends the stream, for a change that the
  // stream cannot take (another database changing).
  void EndStream();

  IpdFile file_;
  CallTrace* trace_;
  bool changed_ = false;
  // The version of each database's records as read.
  std::vector<uint8_t> versions_;
  // The handles the file's records hold, found when first needed after a database was cleared
  // (a cleared database's handles are free again), and where the search for a free one goes
  // on: each handle is passed over at most once, whatever the file holds.
  struct Handles {
    std::vector<bool> taken;  // by handle, 0 taken
    size_t free = 0;
    uint32_t next = 1;
  };
  std::optional<Handles> handles_;
  // A free handle, for the record about to be stored (which marks it taken); throws a failing
  // host call when there is none.
  uint16_t FreeHandle();
  // The next unique ID of each database, found when first needed.
  std::vector<std::optional<uint64_t>> next_unique_ids_;
  // The buffers of the record stored last, lent to the next record built (RecordObjects).
  std::vector<PendingField> spare_fields_;
  std::string spare_bytes_;
  // A record of the file the device was read from, in file order: where it lies there, its
  // database and which of that database's records it is. Its fields stay in the file, to be
  // copied from it when the device is written (or read into memory where they cannot be).
  struct OldRecord {
    IpdPlace place;
    uint16_t db = 0;
    size_t index = 0;
  };
  // A copy of the old records under way: the old file read from its start.
  struct Copy;
  // Whether the device can be written by copying its old records in file order: every
  // database that changed was emptied first.
  bool CanCopy() const;
  // Writes the device's file from where `copy` stands: the head, the old records of databases
  // that did not change copied from the old file, and each changed database's records as one
  // run where its first old record stood, or after all the others. With `stop_before`, stops
  // where that database's run would begin (it is then taken as written).
  void WriteCopying(WritableFile& out, Copy& copy, std::optional<size_t> stop_before);
  // Copies one old record from the old file, checked against what was read at first.
  void CopyOldRecord(WritableFile& out, Copy& copy, const OldRecord& old);
  // The fields of the old records, read into memory.
  void ReadOldRecords();
  // The record `old` is in the model.
  IpdRecord& ModelRecord(const OldRecord& old);
  // Throws OldFileChanged unless `bytes` are the old record's as they were read.
  void CheckOldRecord(const OldRecord& old, std::string_view bytes) const;
  // The Error for an old file that is no longer as it was read.
  Error OldFileChanged(const std::string& what) const;
  // The failure to open or read the file again, said as such.
  Error NotReadAgain(const Error& failure) const;

  System* source_system_ = nullptr;
  std::string source_path_;
  // The stamp of the file read, when the device was loaded.
  std::optional<FileStamp> source_stamp_;
  // What the file at `path` must still be when it is replaced.
  std::optional<FileStamp> Expected(const std::string& path) const;
  uint64_t source_size_ = 0;
  std::vector<OldRecord> old_records_;
  // Whether the old records' fields are in memory (or there are none).
  bool old_records_read_ = true;
  // Whether each database was emptied: its old records are no longer the device's.
  std::vector<bool> cleared_;
  // Whether the device was written out and holds its records no longer.
  bool written_out_ = false;

  // StreamTo's file, and the records written to it.
  struct Stream;
  System* stream_system_ = nullptr;
  std::string stream_path_;
  std::unique_ptr<Stream> stream_;
  // Whether each database has changed (a stream holds one database, the only one changed).
  std::vector<bool> changed_databases_;
  // The failure that left the device unfit to be saved (its stream could not be written).
  std::optional<Error> broken_;
  // MakeDurableAhead's work, handed to a thread of its own.
  std::unique_ptr<Workers> durable_;
  // Waits for MakeDurableAhead's work; its failure breaks the device.
  void WaitForDurable();
};

}  // namespace tarnova
