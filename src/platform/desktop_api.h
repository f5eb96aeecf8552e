// The host's Desktop API as the add-in uses it: the objects that the host passes to Process and
// those reached from them. The Windows port wraps the host's COM objects in these classes,
// tarnova-host implements them over an IPD file, and the tests use an in-memory fake.
//
// Host objects are passed around as HostObject; "offers HostUtility" is a dynamic cast, the
// analogue of QueryInterface. A host call that fails throws tarnova::Error carrying the call's
// status code as a signed 32-bit number, the host's description and the object's name as the
// source. Returned objects are never null: a host that cannot give one throws instead.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tarnova {

class HostObject {
 public:
  HostObject() = default;
  HostObject(const HostObject&) = delete;
  HostObject& operator=(const HostObject&) = delete;
  virtual ~HostObject() = default;
};

// Progress item codes.
inline constexpr int32_t kProgressRange = 102;     // SetProgress(102, count, 1)
inline constexpr int32_t kProgressPosition = 103;  // SetProgress(103, position, 0)
inline constexpr int32_t kProgressTitle = 200;     // SetProgressText(200, title)
inline constexpr int32_t kProgressStatus = 201;    // SetProgressText(201, status line)

// The host's progress dialog.
class HostUtility : public virtual HostObject {
 public:
  // kProgressRange with (count, 1) sets the bar's range; kProgressPosition with (position, 0)
  // its position.
  virtual void SetProgress(int32_t code, int32_t first, int32_t second) = 0;
  // kProgressTitle sets the dialog's title, kProgressStatus its status line.
  virtual void SetProgressText(int32_t code, const std::string& text) = 0;
};

class DeviceDatabaseList;
class DeviceDatabase;
class DeviceRecordList;
class DeviceRecord;
class DeviceFieldList;
class DeviceField;

// The connected device.
class DeviceAccess : public virtual HostObject {
 public:
  // Every database of the device.
  virtual std::shared_ptr<DeviceDatabaseList> GetDatabaseList() = 0;
};

// A walk over a database list in the device's order.
class DeviceDatabaseEnumerator {
 public:
  DeviceDatabaseEnumerator() = default;
  DeviceDatabaseEnumerator(const DeviceDatabaseEnumerator&) = delete;
  DeviceDatabaseEnumerator& operator=(const DeviceDatabaseEnumerator&) = delete;
  virtual ~DeviceDatabaseEnumerator() = default;

  // The next element, or null after the last. Elements are expected to offer DeviceDatabase.
  virtual std::shared_ptr<HostObject> Next() = 0;
};

class DeviceDatabaseList : public virtual HostObject {
 public:
  // How many databases the list holds.
  virtual int32_t Count() = 0;
  // A walk over the databases from the first; the caller owns it.
  virtual std::unique_ptr<DeviceDatabaseEnumerator> Enumerate() = 0;
};

class DeviceDatabase : public virtual HostObject {
 public:
  // How many records the database holds now.
  virtual int32_t RecordCount() = 0;
  // The database's name, compared exactly by the caller.
  virtual std::string Name() = 0;
  // The list through which records are added. `which` selects the kind of list and is the
  // host's to interpret; the add-in always passes 3. Ask again after clearing: a list taken
  // before may not see the cleared database.
  virtual std::shared_ptr<DeviceRecordList> GetRecordList(int32_t which) = 0;
  // The two halves of emptying the database, called once each, ClearDataA first: after both it
  // holds no records. What each half does on its own is the host's affair.
  virtual void ClearDataB() = 0;
  virtual void ClearDataA() = 0;
};

class DeviceRecordList : public virtual HostObject {
 public:
  // A new, empty record of the database.
  virtual std::shared_ptr<DeviceRecord> NewRecord() = 0;
};

class DeviceRecord : public virtual HostObject {
 public:
  virtual std::shared_ptr<DeviceFieldList> GetFieldList() = 0;
  // Stores the record once all its fields are set; a record never completed is not stored.
  // Returns a value of the host's own, which the add-in ignores.
  virtual int32_t CompleteRecord() = 0;
};

class DeviceFieldList : public virtual HostObject {
 public:
  // A new field that already belongs to the record.
  virtual std::shared_ptr<DeviceField> NewField() = 0;
};

class DeviceField : public virtual HostObject {
 public:
  // The field's number within its record.
  virtual void SetNumber(int16_t number) = 0;
  // The field's data: a one-dimensional byte array (text ends with its zero byte).
  virtual void SetData(std::string_view bytes) = 0;
};

}  // namespace tarnova
