/*
 * Turns the host's COM interfaces into the portable host classes, so that the core calls plain C++
 * methods and gets exceptions in place of failing statuses. The two functions at the end start the
 * chain: a device access gives a database list, its enumerator gives databases, and these lead on
 * to record lists, records, field lists and fields. Wrap queries untyped objects, the arguments
 * and the enumerated elements, for the interface wanted. Objects that come back already typed pass
 * Check and then Given before the next adapter takes them over.
 */
#include "win32/host_adapters.h"

#include <oleauto.h>

#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "host_interfaces.h"
#include "platform/error.h"
#include "win32/bstr.h"
#include "win32/com_error.h"
#include "win32/com_ptr.h"

namespace tarnova::win32 {
namespace {

// A VARIANT that clears itself.
class Variant {
 public:
  // Starts as VT_EMPTY, so the clear in the destructor is valid even if no value was ever stored.
  Variant() { VariantInit(&value_); }
  // A bitwise copy would leave two owners of one array, string or object, and both would clear it.
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  ~Variant() { VariantClear(&value_); }
  VARIANT* get() { return &value_; }
  VARIANT& operator*() { return value_; }

 private:
  VARIANT value_;
};

// A host object that offers none of the interfaces the caller looks for; it keeps its
// reference like any other.
class ComObject final : public virtual HostObject {
 public:
  explicit ComObject(ComPtr<IUnknown> object) : object_(std::move(object)) {}

 private:
  ComPtr<IUnknown> object_;
};

// What every adapter shares: the interface it calls and the name its failures carry.
template <class Interface>
class Adapter {
 protected:
  Adapter(ComPtr<Interface> object, const char* name) : object_(std::move(object)), name_(name) {}

  // Success codes other than S_OK pass too; a method for which S_FALSE means something must test
  // for it after this call, as Next does.
  void Check(HRESULT status) const {
    if (FAILED(status)) throw HostFailure(status, object_.get(), __uuidof(Interface), name_);
  }

  // A returned object, which the host must give when it reports success.
  template <class Returned>
  ComPtr<Returned> Given(ComPtr<Returned> returned) const {
    // Without this test a null pointer under a success status would become an adapter that crashes
    // on its first call.
    if (!returned) {
      throw Error(kObjectNotSet, std::string(name_) + " returned no object", name_);
    }
    return returned;
  }

  ComPtr<Interface> object_;
  // Not copied, so it must outlive the adapter; the constructors here pass string literals.
  const char* name_;
};

// The adapter `Wrapper` when `object` offers `Interface`, else a plain host object.
template <class Wrapper, class Interface>
std::shared_ptr<HostObject> Wrap(IUnknown* object) {
  // Null stays null, which keeps an absent object distinct from one of the wrong kind, which
  // becomes a ComObject.
  if (object == nullptr) return nullptr;
  const ComPtr<IUnknown> unknown = ComPtr<IUnknown>::Share(object);
  if (ComPtr<Interface> offered = unknown.As<Interface>()) {
    return std::make_shared<Wrapper>(std::move(offered));
  }
  return std::make_shared<ComObject>(unknown);
}

// The private Adapter base supplies the pointer and Check without showing them to the core, which
// sees just the portable base. The adapters below follow the same pattern.
class ComHostUtility final : public HostUtility, private Adapter<IHostUtility> {
 public:
  explicit ComHostUtility(ComPtr<IHostUtility> object)
      : Adapter(std::move(object), "HostUtility") {}

  void SetProgress(int32_t code, int32_t first, int32_t second) override {
    Check(object_->SetProgress(code, first, second));
  }
  void SetProgressText(int32_t code, const std::string& text) override {
    // An input string stays the caller's to free, so it is held in a local that outlasts the call.
    const Bstr wide(text);
    Check(object_->SetProgressText(code, wide.get()));
  }
};

class ComDeviceField final : public DeviceField, private Adapter<IDeviceField> {
 public:
  explicit ComDeviceField(ComPtr<IDeviceField> object)
      : Adapter(std::move(object), "DeviceField") {}

  void SetNumber(int16_t number) override { Check(object_->SetNumber(number)); }

  // Sends the bytes as a VARIANT with a one-dimensional byte array of lower bound 0: three bytes
  // become elements 0 to 2. Zero bytes are kept and no terminator is added.
  void SetData(std::string_view bytes) override {
    Variant data;
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    if (array == nullptr) throw std::bad_alloc();
    // From here on the VARIANT owns the array, so a throw further down, even from the host's call,
    // still destroys it.
    V_VT(data.get()) = VT_ARRAY | VT_UI1;
    V_ARRAY(data.get()) = array;
    void* target = nullptr;
    if (FAILED(SafeArrayAccessData(array, &target))) throw std::bad_alloc();
    // An empty view may hold a null pointer, which memcpy does not accept even for a length of
    // zero.
    if (!bytes.empty()) std::memcpy(target, bytes.data(), bytes.size());
    // Must come before the VARIANT is cleared: an array that is still locked cannot be destroyed.
    SafeArrayUnaccessData(array);
    Check(object_->SetData(*data));
  }
};

class ComDeviceFieldList final : public DeviceFieldList, private Adapter<IDeviceFieldList> {
 public:
  explicit ComDeviceFieldList(ComPtr<IDeviceFieldList> object)
      : Adapter(std::move(object), "DeviceFieldList") {}

  std::shared_ptr<DeviceField> NewField() override {
    ComPtr<IDeviceField> field;
    // Check runs before Given, so a failure of the host keeps its own status and only a success
    // without an object becomes kObjectNotSet.
    Check(object_->NewField(field.Receive()));
    return std::make_shared<ComDeviceField>(Given(std::move(field)));
  }
};

class ComDeviceRecord final : public DeviceRecord, private Adapter<IDeviceRecord> {
 public:
  explicit ComDeviceRecord(ComPtr<IDeviceRecord> object)
      : Adapter(std::move(object), "DeviceRecord") {}

  std::shared_ptr<DeviceFieldList> GetFieldList() override {
    ComPtr<IDeviceFieldList> fields;
    Check(object_->GetFieldList(fields.Receive()));
    return std::make_shared<ComDeviceFieldList>(Given(std::move(fields)));
  }
  // There are two outcomes here: a failing status throws, while the number the host writes is
  // returned as it is, for the caller to judge.
  int32_t CompleteRecord() override {
    LONG result = 0;
    Check(object_->CompleteRecord(&result));
    return result;
  }
};

class ComDeviceRecordList final : public DeviceRecordList, private Adapter<IDeviceRecordList> {
 public:
  explicit ComDeviceRecordList(ComPtr<IDeviceRecordList> object)
      : Adapter(std::move(object), "DeviceRecordList") {}

  std::shared_ptr<DeviceRecord> NewRecord() override {
    ComPtr<IDeviceRecord> record;
    Check(object_->NewRecord(record.Receive()));
    return std::make_shared<ComDeviceRecord>(Given(std::move(record)));
  }
};

class ComDeviceDatabase final : public DeviceDatabase, private Adapter<IDeviceDatabase> {
 public:
  explicit ComDeviceDatabase(ComPtr<IDeviceDatabase> object)
      : Adapter(std::move(object), "DeviceDatabase") {}

  int32_t RecordCount() override {
    LONG count = 0;
    Check(object_->get_RecordCount(&count));
    return count;
  }
  std::string Name() override {
    BSTR name = nullptr;
    const HRESULT status = object_->get_Name(&name);
    // Adopted before the status is checked, so that a string the host did set is freed even when
    // Check throws.
    const Bstr owned = Bstr::Adopt(name);
    Check(status);
    return FromBstr(owned.get());
  }
  // The value of `which` is passed on unchecked; its range is the host's to judge.
  std::shared_ptr<DeviceRecordList> GetRecordList(int32_t which) override {
    ComPtr<IDeviceRecordList> records;
    Check(object_->GetRecordList(which, records.Receive()));
    return std::make_shared<ComDeviceRecordList>(Given(std::move(records)));
  }
  void ClearDataB() override { Check(object_->ClearDataB()); }
  void ClearDataA() override { Check(object_->ClearDataA()); }
};

// The walk of a database list through its standard enumerator.
class ComDatabaseEnumerator final : public DeviceDatabaseEnumerator, private Adapter<IEnumVARIANT> {
 public:
  explicit ComDatabaseEnumerator(ComPtr<IEnumVARIANT> object)
      : Adapter(std::move(object), "DeviceDatabaseList") {}

  // Null means only the end of the list. An element that holds no object, such as a string or a
  // null pointer, throws, and an object without the database interface comes back as a plain host
  // object.
  std::shared_ptr<HostObject> Next() override {
    Variant element;
    ULONG fetched = 0;
    const HRESULT status = object_->Next(1, element.get(), &fetched);
    Check(status);
    // S_FALSE is a success and passes Check; since one element was asked for, it means that none
    // was left.
    if (status != S_OK || fetched == 0) return nullptr;
    // The type is compared exactly, so an object passed by reference (with VT_BYREF set) counts as
    // a mismatch.
    const VARTYPE type = V_VT(element.get());
    IUnknown* object = type == VT_DISPATCH  ? V_DISPATCH(element.get())
                       : type == VT_UNKNOWN ? V_UNKNOWN(element.get())
                                            : nullptr;
    // Only an object can be a database.
    if (object == nullptr) throw Error(kTypeMismatch);
    // The element gives up its reference when this method returns, so the wrapper has to hold one
    // of its own by then.
    return Wrap<ComDeviceDatabase, IDeviceDatabase>(object);
  }
};

class ComDeviceDatabaseList final : public DeviceDatabaseList,
                                    private Adapter<IDeviceDatabaseList> {
 public:
  explicit ComDeviceDatabaseList(ComPtr<IDeviceDatabaseList> object)
      : Adapter(std::move(object), "DeviceDatabaseList") {}

  int32_t Count() override {
    LONG count = 0;
    Check(object_->get_Count(&count));
    return count;
  }

  // As For Each does it: the enumerator comes from DISPID_NEWENUM through IDispatch.
  std::unique_ptr<DeviceDatabaseEnumerator> Enumerate() override {
    DISPPARAMS no_arguments = {};
    Variant result;
    EXCEPINFO exception = {};
    // Both flags are given because a server may offer the enumerator as a method or as a property.
    const HRESULT status = object_->Invoke(DISPID_NEWENUM, IID_NULL, LOCALE_USER_DEFAULT,
                                           DISPATCH_METHOD | DISPATCH_PROPERTYGET, &no_arguments,
                                           result.get(), &exception, nullptr);
    // Tested before Check because only this status fills the exception information, whose text and
    // source would otherwise be lost.
    if (status == DISP_E_EXCEPTION) throw ExceptionFailure(exception);
    Check(status);
    const VARTYPE type = V_VT(result.get());
    IUnknown* walk = type == VT_DISPATCH  ? V_DISPATCH(result.get())
                     : type == VT_UNKNOWN ? V_UNKNOWN(result.get())
                                          : nullptr;
    // The enumerator may arrive as IUnknown or as IDispatch, so it is queried for IEnumVARIANT,
    // not cast.
    ComPtr<IEnumVARIANT> enumerator = ComPtr<IUnknown>::Share(walk).As<IEnumVARIANT>();
    if (!enumerator) throw Error(kTypeMismatch, "The database list cannot be walked", name_);
    return std::make_unique<ComDatabaseEnumerator>(std::move(enumerator));
  }

 private:
  // The failure that Invoke reports through its exception information.
  Error ExceptionFailure(EXCEPINFO& exception) const {
    // A server may put off filling in the strings until this callback runs, so it must come before
    // they are read.
    if (exception.pfnDeferredFillIn != nullptr) exception.pfnDeferredFillIn(&exception);
    // The caller of Invoke owns the three strings: two are adopted and the help file, which has no
    // use here, is freed directly.
    const Bstr description = Bstr::Adopt(exception.bstrDescription);
    const Bstr source = Bstr::Adopt(exception.bstrSource);
    SysFreeString(exception.bstrHelpFile);
    // A server may leave scode at zero and report through wCode. An scode of 0x80004005 is kept,
    // while 0 becomes DISP_E_EXCEPTION, so the error never carries a success code.
    const HRESULT status = FAILED(exception.scode) ? exception.scode : DISP_E_EXCEPTION;
    // SysStringLen gives 0 for a null string as well, so a missing and an empty text both fall
    // back to the default.
    return Error(static_cast<int32_t>(status),
                 SysStringLen(description.get()) > 0 ? FromBstr(description.get())
                                                     : std::string("Automation error"),
                 SysStringLen(source.get()) > 0 ? FromBstr(source.get()) : std::string(name_));
  }
};

class ComDeviceAccess final : public DeviceAccess, private Adapter<IDeviceAccess> {
 public:
  explicit ComDeviceAccess(ComPtr<IDeviceAccess> object)
      : Adapter(std::move(object), "DeviceAccess") {}

  std::shared_ptr<DeviceDatabaseList> GetDatabaseList() override {
    ComPtr<IDeviceDatabaseList> list;
    Check(object_->GetDatabaseList(list.Receive()));
    return std::make_shared<ComDeviceDatabaseList>(Given(std::move(list)));
  }
};

}  // namespace

std::shared_ptr<HostObject> WrapUtility(IUnknown* object) {
  return Wrap<ComHostUtility, IHostUtility>(object);
}

std::shared_ptr<HostObject> WrapDeviceAccess(IUnknown* object) {
  return Wrap<ComDeviceAccess, IDeviceAccess>(object);
}

}  // namespace tarnova::win32
