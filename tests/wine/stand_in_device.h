// The desktop host's objects as the Wine tests play them: COM objects over an in-memory
// device, reached through the host interfaces of our host_interfaces.idl, that record what the
// add-in does with them and fail on request.
#pragma once

#include "win32/windows_api.h"

#include <oaidl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host_interfaces.h"
#include "win32/com_ptr.h"

namespace tarnova::wine {

using win32::ComPtr;

struct StoredField {
  int16_t number = -1;
  std::string data;  // the bytes of the array handed to SetData

  bool operator==(const StoredField&) const = default;
};

struct StoredRecord {
  std::vector<StoredField> fields;
};

// What the database list hands out for a database: the database itself or, as a host that
// misbehaves might, an object without the database interface or no object at all.
enum class ListElement { kDatabase, kOtherObject, kNoObject };

struct StoredDatabase {
  std::string name;
  std::vector<StoredRecord> records;
  ListElement element = ListElement::kDatabase;
};

// A host call that fails: the call named `call` that follows `after` successful ones returns
// `status`, with error information when `description` is not empty.
struct Fault {
  std::string call;
  HRESULT status = E_FAIL;
  std::string description;
  std::string source;
  size_t after = 0;
};

// What the objects share: the device's databases and the journal of calls.
struct Device {
  std::vector<StoredDatabase> databases;
  // Progress calls and database-level calls in order, such as
  // "SetProgressText(201, Start of data synchronization...)" or "ClearDataA(Tarnova)".
  std::vector<std::string> calls;
  std::optional<Fault> fault;
  // Called with each journaled call once it is journaled: a test's look at the PC side while
  // the run is at that point.
  std::function<void(const std::string& call)> on_call;
  // A call that returns an object ("GetDatabaseList", "_NewEnum", "GetRecordList", "NewRecord",
  // "GetFieldList" or "NewField") and here reports success without giving one.
  std::string withheld;
};

// The stand-in objects that are alive now, over all devices.
long LiveStandIns();

// The type information of the host interfaces, for the stand-ins' IDispatch: the type library
// embedded in this program, which Register() also registers as the host's own.
class HostTypeLibrary {
 public:
  static HRESULT Register();
  // Removes the registration, as a machine without the host has none; loads nothing.
  static HRESULT Unregister();
  // Null when the library is not loaded; the library keeps the reference.
  static ITypeInfo* Find(REFIID iid);
  static void Unload();
};

ComPtr<IHostUtility> NewHostUtility(std::shared_ptr<Device> device);
ComPtr<IDeviceAccess> NewDeviceAccess(std::shared_ptr<Device> device);

}  // namespace tarnova::wine
