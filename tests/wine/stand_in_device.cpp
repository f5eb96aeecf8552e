/*
 * Plays the desktop host for the add-in as COM objects over one shared in-memory Device. From the
 * object NewDeviceAccess returns, a caller walks down to the database list, its enumerator, a
 * database, a record list, a record, a field list and a field; each passes the same Device on, and
 * a record reaches its database only once it is completed. Calls go through Enter, which journals
 * them on request and asks Play for the planned fault. The IDispatch side needs type information
 * from HostTypeLibrary, so Register has to succeed before a script-style call can work.
 */
#include "stand_in_device.h"

#include "win32/identities.h"
#include "wine_support.h"

#include <oleauto.h>

#include <atomic>
#include <utility>

namespace tarnova::wine {
namespace {

// Changed only by the constructor and destructor of Counted, so a count above zero once a test has
// let go of its objects means that a reference was never released.
std::atomic<long> live_stand_ins{0};
ITypeLib* host_library = nullptr;
// The type information found so far, kept for the program's life.
std::vector<std::pair<IID, ITypeInfo*>> host_type_infos;

// S_OK, or the device's fault for `call` when its turn has come, with error information for
// the interface `iid` when the fault has a description.
HRESULT Play(Device& device, const std::string& call, REFIID iid) {
  // Faults are matched by name alone: a call with another name neither fails nor uses up `after`.
  if (!device.fault || device.fault->call != call) return S_OK;
  // With `after` at 2, the first two matching calls lower it to 1 and 0 and succeed; the third one
  // fails.
  if (device.fault->after > 0) {
    --device.fault->after;
    return S_OK;
  }
  // The fault is taken out of the device before it is returned, so it strikes once and later calls
  // of the same name succeed.
  const Fault fault = *std::exchange(device.fault, std::nullopt);
  if (!fault.description.empty()) {
    ComPtr<ICreateErrorInfo> info;
    CreateErrorInfo(info.Receive());
    // Both wide strings are named variables because the setters below take raw pointers into them,
    // and those buffers must last until the calls are done.
    const std::wstring description = Wide(fault.description);
    const std::wstring source = Wide(fault.source);
    info->SetGUID(iid);
    info->SetDescription(const_cast<LPOLESTR>(description.c_str()));
    info->SetSource(const_cast<LPOLESTR>(source.c_str()));
    // Attaches the error object to the current thread, where the caller of the failed method picks
    // it up with GetErrorInfo.
    SetErrorInfo(0, info.As<IErrorInfo>().get());
  }
  return fault.status;
}

// The reference count of a stand-in, which also counts the stand-ins alive.
template <class Interface>
class Counted : public Interface {
 public:
  Counted() { ++live_stand_ins; }
  // Virtual because Release deletes through this base, while the derived classes own shared
  // pointers that must be given back.
  virtual ~Counted() { --live_stand_ins; }

  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The new count is held in a local variable since `delete this` takes references_ with it;
    // nothing after the delete may touch the object.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  // Starts at 1, the reference of whoever creates the object. That is why a fresh object can be
  // put into an out parameter or adopted without AddRef.
  std::atomic<ULONG> references_{1};
};

// IUnknown, IDispatch (from the host's type library) and ISupportErrorInfo for one host
// interface; `Enter` journals a call and plays the device's fault.
template <class Interface>
class StandIn : public Counted<Interface>, public ISupportErrorInfo {
 public:
  explicit StandIn(std::shared_ptr<Device> device) : device_(std::move(device)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    // A null out pointer is refused before anything is written through it. After that the result
    // is cleared first, so E_NOINTERFACE leaves the caller with null and not a stale pointer.
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // IUnknown is answered through the Interface base each time. COM tells objects apart by that
    // pointer, and the ISupportErrorInfo base has a different address.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
        IsEqualIID(iid, __uuidof(Interface))) {
      *object = static_cast<Interface*>(this);
    } else if (IsEqualIID(iid, IID_ISupportErrorInfo)) {
      *object = static_cast<ISupportErrorInfo*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  // Both bases declare AddRef and Release. These overrides lead both to the one counter in
  // Counted, whichever interface pointer the caller holds.
  ULONG STDMETHODCALLTYPE AddRef() override { return Counted<Interface>::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return Counted<Interface>::Release(); }

  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override {
    return IsEqualIID(iid, __uuidof(Interface)) ? S_OK : S_FALSE;
  }

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 1;
    return S_OK;
  }
  // The pointer from Find belongs to the cache, so the caller is given a reference of its own. An
  // index other than 0 and a library that is not loaded end in the same DISP_E_BADINDEX.
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
    *info = index == 0 ? HostTypeLibrary::Find(__uuidof(Interface)) : nullptr;
    if (*info == nullptr) return DISP_E_BADINDEX;
    (*info)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) override {
    return DispGetIDsOfNames(HostTypeLibrary::Find(__uuidof(Interface)), names, count, ids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* arguments,
                                   VARIANT* result, EXCEPINFO* exception,
                                   UINT* bad_argument) override {
    // DispInvoke calls through the vtable that the type information describes, so it has to get
    // the Interface base. A late-bound call thus lands in the same overrides as a direct one,
    // journal and faults included.
    return DispInvoke(static_cast<Interface*>(this), HostTypeLibrary::Find(__uuidof(Interface)), id,
                      flags, arguments, result, exception, bad_argument);
  }

 protected:
  // Journals `call` with `detail` when given; S_OK, or the fault's status when this is the
  // call that fails.
  HRESULT Enter(const std::string& call, const std::string& detail, bool journal = true) {
    // With `journal` false the call stays out of the journal and on_call does not run, but a
    // planned fault still applies. The calls that build records use this.
    if (journal) {
      // "Name" with the detail "Tarnova" becomes "Name(Tarnova)"; "Count" with an empty detail
      // stays "Count".
      device_->calls.push_back(detail.empty() ? call : call + "(" + detail + ")");
      // Runs before Play, so the callback sees a call that is about to fail too, and a fault it
      // sets can strike this very call.
      if (device_->on_call) device_->on_call(device_->calls.back());
    }
    // Play gets the bare name, so a fault is planned for "ClearDataA" and not for
    // "ClearDataA(Tarnova)".
    return Play(*device_, call, __uuidof(Interface));
  }

  // Hands out what `make` returns, or nothing when the device withholds this call's object.
  template <class Out, class Make>
  HRESULT Hand(const std::string& call, Out** out, Make make) {
    *out = device_->withheld == call ? nullptr : make();
    // Success is reported in both cases. When the object is withheld `make` does not run, so a
    // withheld NewField adds no field to the record.
    return S_OK;
  }

  std::shared_ptr<Device> device_;
};

// Keeps no state of its own: progress shows up only in the journal. The enumerator also hands it
// out where a database is expected, for kOtherObject.
class StandInUtility final : public StandIn<IHostUtility> {
 public:
  using StandIn::StandIn;

  HRESULT STDMETHODCALLTYPE SetProgress(LONG code, LONG first, LONG second) override {
    return Enter("SetProgress", std::to_string(code) + ", " + std::to_string(first) + ", " +
                                    std::to_string(second));
  }
  // The Reserved methods here and below fill slots of the host interfaces. Calling one is not
  // journaled and cannot set off a fault.
  HRESULT STDMETHODCALLTYPE Reserved2() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetProgressText(LONG code, BSTR text) override {
    return Enter("SetProgressText", std::to_string(code) + ", " + Narrow(text));
  }
};

class StandInField final : public StandIn<IDeviceField> {
 public:
  StandInField(std::shared_ptr<Device> device, std::shared_ptr<StoredRecord> record, size_t index)
      : StandIn(std::move(device)), record_(std::move(record)), index_(index) {}

  HRESULT STDMETHODCALLTYPE Reserved1() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetNumber(SHORT number) override {
    // Stored before Enter is asked, so a SetNumber that is planned to fail has still changed the
    // record.
    record_->fields[index_].number = number;
    return Enter("SetNumber", "", false);
  }
  HRESULT STDMETHODCALLTYPE Reserved3() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetData(VARIANT data) override {
    // Only a one-dimensional byte array is field data.
    if (V_VT(&data) != (VT_ARRAY | VT_UI1) || SafeArrayGetDim(V_ARRAY(&data)) != 1) {
      // Leaves before Enter, so a refused value changes no field and uses up no planned fault. The
      // whole type is compared, so an array passed with VT_BYREF is refused as well.
      return DISP_E_TYPEMISMATCH;
    }
    SAFEARRAY* array = V_ARRAY(&data);
    LONG low = 0;
    // These starting bounds give a length of -1 - 0 + 1 = 0, as for an empty array; bounds of 0
    // and 4 give 5 bytes.
    LONG high = -1;
    SafeArrayGetLBound(array, 1, &low);
    SafeArrayGetUBound(array, 1, &high);
    void* bytes = nullptr;
    SafeArrayAccessData(array, &bytes);
    // Copied by length and not up to a zero byte, so the zero that ends a text stays part of the
    // data. The copy has to be made before the array is unlocked.
    record_->fields[index_].data.assign(static_cast<const char*>(bytes),
                                        static_cast<size_t>(high - low + 1));
    SafeArrayUnaccessData(array);
    return Enter("SetData", "", false);
  }

 private:
  std::shared_ptr<StoredRecord> record_;
  // An index and not a pointer, because a later NewField can make the vector move its elements.
  size_t index_;
};

class StandInFieldList final : public StandIn<IDeviceFieldList> {
 public:
  StandInFieldList(std::shared_ptr<Device> device, std::shared_ptr<StoredRecord> record)
      : StandIn(std::move(device)), record_(std::move(record)) {}

  HRESULT STDMETHODCALLTYPE Reserved1() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE NewField(IDeviceField** field) override {
    if (const HRESULT status = Enter("NewField", "", false); FAILED(status)) return status;
    return Hand("NewField", field, [this] {
      // From here on the field is part of the record, numbered -1 until SetNumber is called. After
      // the third NewField the size is 3 and the new object gets index 2.
      record_->fields.emplace_back();
      return new StandInField(device_, record_, record_->fields.size() - 1);
    });
  }

 private:
  std::shared_ptr<StoredRecord> record_;
};

class StandInRecord final : public StandIn<IDeviceRecord> {
 public:
  StandInRecord(std::shared_ptr<Device> device, size_t database)
      : StandIn(std::move(device)), database_(database) {}

  HRESULT STDMETHODCALLTYPE Reserved1() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved2() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved3() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved4() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved5() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved6() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved7() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved8() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved9() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved10() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetFieldList(IDeviceFieldList** fields) override {
    if (const HRESULT status = Enter("GetFieldList", "", false); FAILED(status)) return status;
    return Hand("GetFieldList", fields, [this] { return new StandInFieldList(device_, record_); });
  }
  HRESULT STDMETHODCALLTYPE Reserved12() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CompleteRecord(LONG* result) override {
    if (const HRESULT status = Enter("CompleteRecord", "", false); FAILED(status)) return status;
    StoredDatabase& database = device_->databases[database_];
    // Stores a copy and answers with the new number of records, 1 for the first. Fields changed
    // later do not reach the database, and completing the same record twice stores it twice.
    database.records.push_back(*record_);
    *result = static_cast<LONG>(database.records.size());
    return S_OK;
  }

 private:
  size_t database_;
  // Shared with the field list and its fields, so these stay usable after the record object has
  // been released.
  std::shared_ptr<StoredRecord> record_ = std::make_shared<StoredRecord>();
};

class StandInRecordList final : public StandIn<IDeviceRecordList> {
 public:
  StandInRecordList(std::shared_ptr<Device> device, size_t database)
      : StandIn(std::move(device)), database_(database) {}

  HRESULT STDMETHODCALLTYPE Reserved1() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE NewRecord(IDeviceRecord** record) override {
    if (const HRESULT status = Enter("NewRecord", "", false); FAILED(status)) return status;
    return Hand("NewRecord", record, [this] { return new StandInRecord(device_, database_); });
  }

 private:
  size_t database_;
};

class StandInDatabase final : public StandIn<IDeviceDatabase> {
 public:
  StandInDatabase(std::shared_ptr<Device> device, size_t database)
      : StandIn(std::move(device)), database_(database) {}

  HRESULT STDMETHODCALLTYPE Reserved1() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_RecordCount(LONG* count) override {
    // Properties go by their plain names, so a fault for this getter is planned as "RecordCount",
    // without the "get_".
    if (const HRESULT status = Enter("RecordCount", Stored().name); FAILED(status)) return status;
    *count = static_cast<LONG>(Stored().records.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reserved3() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved4() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) override {
    if (const HRESULT status = Enter("Name", Stored().name); FAILED(status)) return status;
    // The caller receives a newly allocated BSTR and has to free it.
    const std::wstring wide = Wide(Stored().name);
    *name = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRecordList(LONG which, IDeviceRecordList** records) override {
    // `which` is only journaled; the list handed out is the same for each value.
    const HRESULT status = Enter("GetRecordList", Stored().name + ", " + std::to_string(which));
    if (FAILED(status)) return status;
    return Hand("GetRecordList", records,
                [this] { return new StandInRecordList(device_, database_); });
  }
  HRESULT STDMETHODCALLTYPE ClearDataB() override { return Clear("ClearDataB"); }
  HRESULT STDMETHODCALLTYPE ClearDataA() override { return Clear("ClearDataA"); }

 private:
  // Looked up anew on each use, so the order of the device's databases must not change while
  // objects for them are alive.
  StoredDatabase& Stored() { return device_->databases[database_]; }

  // Either call empties the database here; the journal shows that the add-in makes both.
  HRESULT Clear(const char* call) {
    // A planned fault returns before the records are touched, so a failed clear leaves the
    // database as it was.
    if (const HRESULT status = Enter(call, Stored().name); FAILED(status)) return status;
    Stored().records.clear();
    return S_OK;
  }

  size_t database_;
};

// Built on Counted and not on StandIn because IEnumVARIANT has no IDispatch part and is no host
// interface; hence its own QueryInterface and its direct use of Play.
class StandInEnumerator final : public Counted<IEnumVARIANT>, public ISupportErrorInfo {
 public:
  StandInEnumerator(std::shared_ptr<Device> device, size_t next)
      : device_(std::move(device)), next_(next) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    *object = nullptr;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IEnumVARIANT)) {
      *object = static_cast<IEnumVARIANT*>(this);
    } else if (IsEqualIID(iid, IID_ISupportErrorInfo)) {
      *object = static_cast<ISupportErrorInfo*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return Counted::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return Counted::Release(); }

  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override {
    return IsEqualIID(iid, IID_IEnumVARIANT) ? S_OK : S_FALSE;
  }

  HRESULT STDMETHODCALLTYPE Next(ULONG wanted, VARIANT* elements, ULONG* fetched) override {
    // Next can fail but is not journaled. The fault is counted once per call, however many
    // elements the call asks for.
    if (const HRESULT status = Play(*device_, "Next", IID_IEnumVARIANT); FAILED(status)) {
      return status;
    }
    // With three databases and two wanted at a time, the first call gives 2 and S_OK, the second
    // gives 1 and S_FALSE.
    ULONG given = 0;
    for (; given < wanted && next_ < device_->databases.size(); ++given, ++next_) {
      VARIANT& element = elements[given];
      // The caller's slots may hold garbage, so they are initialized and not cleared, which would
      // try to free what they seem to hold.
      VariantInit(&element);
      switch (device_->databases[next_].element) {
        case ListElement::kDatabase:
          V_VT(&element) = VT_DISPATCH;
          // The object's first reference passes to the VARIANT; the caller releases it by clearing
          // the element.
          V_DISPATCH(&element) = new StandInDatabase(device_, next_);
          break;
        case ListElement::kOtherObject:
          V_VT(&element) = VT_DISPATCH;
          V_DISPATCH(&element) = new StandInUtility(device_);
          break;
        case ListElement::kNoObject:
          // A number where an object belongs.
          V_VT(&element) = VT_I4;
          V_I4(&element) = static_cast<LONG>(next_);
          break;
      }
    }
    if (fetched != nullptr) *fetched = given;
    return given == wanted ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    // The position may run past the end: from 2 of 3 databases, Skip(2) leads to 4 and S_FALSE,
    // and Next then gives nothing.
    next_ += count;
    return next_ <= device_->databases.size() ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    next_ = 0;
    return S_OK;
  }
  // The copy starts at the current position and moves on its own from there.
  HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT** copy) override {
    *copy = new StandInEnumerator(device_, next_);
    return S_OK;
  }

 private:
  std::shared_ptr<Device> device_;
  size_t next_;
};

class StandInDatabaseList final : public StandIn<IDeviceDatabaseList> {
 public:
  using StandIn::StandIn;

  HRESULT STDMETHODCALLTYPE get_Count(LONG* count) override {
    if (const HRESULT status = Enter("Count", ""); FAILED(status)) return status;
    *count = static_cast<LONG>(device_->databases.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** walk) override {
    if (const HRESULT status = Enter("_NewEnum", ""); FAILED(status)) return status;
    // The enumerator has two IUnknown bases, so the cast names the one to use. Each walk starts at
    // the first database.
    return Hand("_NewEnum", walk,
                [this] { return static_cast<IEnumVARIANT*>(new StandInEnumerator(device_, 0)); });
  }
};

class StandInDeviceAccess final : public StandIn<IDeviceAccess> {
 public:
  using StandIn::StandIn;

  HRESULT STDMETHODCALLTYPE GetDatabaseList(IDeviceDatabaseList** list) override {
    if (const HRESULT status = Enter("GetDatabaseList", ""); FAILED(status)) return status;
    return Hand("GetDatabaseList", list, [this] { return new StandInDatabaseList(device_); });
  }
};

}  // namespace

long LiveStandIns() { return live_stand_ins.load(); }

// Loads the type library from this program's own file and registers it in one step. The reference
// in host_library lasts until Unload, which belongs before another Register.
HRESULT HostTypeLibrary::Register() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return LoadTypeLibEx(path, REGKIND_REGISTER, &host_library);
}

HRESULT HostTypeLibrary::Unregister() {
  const HRESULT status = UnRegisterTypeLib(win32::kDesktopApiLibId, win32::kDesktopApiMajor,
                                           win32::kDesktopApiMinor, LOCALE_NEUTRAL, SYS_WIN32);
  // These two results count as success, so Unregister can be called where nothing is registered. A
  // library already loaded stays loaded.
  return status == TYPE_E_REGISTRYACCESS || status == TYPE_E_LIBNOTREGISTERED ? S_OK : status;
}

ITypeInfo* HostTypeLibrary::Find(REFIID iid) {
  for (const auto& [known, info] : host_type_infos) {
    if (IsEqualIID(known, iid)) return info;
  }
  ITypeInfo* info = nullptr;
  // A failed lookup is not remembered, so asking before Register does no harm to asking again
  // afterwards.
  if (host_library == nullptr || FAILED(host_library->GetTypeInfoOfGuid(iid, &info))) {
    return nullptr;
  }
  // The cache takes over the reference from GetTypeInfoOfGuid; callers use the pointer without
  // releasing it.
  host_type_infos.emplace_back(iid, info);
  return info;
}

void HostTypeLibrary::Unload() {
  for (const auto& [iid, info] : host_type_infos) info->Release();
  // Emptied along with the releases, or Find would go on handing out pointers that are no longer
  // owned.
  host_type_infos.clear();
  if (host_library != nullptr) host_library->Release();
  host_library = nullptr;
}

ComPtr<IHostUtility> NewHostUtility(std::shared_ptr<Device> device) {
  // Adopt takes over the reference the object was created with; one more would keep it alive and
  // LiveStandIns above zero.
  return ComPtr<IHostUtility>::Adopt(new StandInUtility(std::move(device)));
}

ComPtr<IDeviceAccess> NewDeviceAccess(std::shared_ptr<Device> device) {
  return ComPtr<IDeviceAccess>::Adopt(new StandInDeviceAccess(std::move(device)));
}

}  // namespace tarnova::wine
