/*
 * Puts the add-in behind COM interfaces, with one module state shared by the objects of a thread.
 * Create attaches a new object to that state, which is built for the thread's first object, and
 * the destructor detaches it again. The add-in methods run the matching call on extension_ inside
 * ReturnStatus, so a failure reaches the caller as a status with error information and not as an
 * exception.
 */
#include "win32/extension_object.h"

#include <new>
#include <string>

#include "common/module_state.h"
#include "win32/bstr.h"
#include "win32/com_error.h"
#include "win32/host_adapters.h"
#include "win32/identities.h"
#include "win32/module.h"
#include "win32/win32_system.h"

namespace tarnova::win32 {

// The module state of one thread, as an apartment-threaded module keeps it. It lives while
// the thread has objects: when the last one goes, so do the host objects it still refers to,
// while the host is still there to take them back.
struct ThreadState {
  explicit ThreadState(HMODULE library) : system(NewWin32System(library)) {}

  DIDiviCommon common;
  std::unique_ptr<System> system;
  long objects = 0;
};

namespace {

// Trivially destructible, so that nothing runs at thread exit.
thread_local ThreadState* this_thread = nullptr;

// Counts one more object on the calling thread; the destructor's LeaveThread takes it off. With
// two objects the count goes 1, 2, then 1, 0, and the state is deleted only at 0.
ThreadState& EnterThread() {
  if (this_thread == nullptr) this_thread = new ThreadState(ThisModule());
  ++this_thread->objects;
  return *this_thread;
}

void LeaveThread(ThreadState& thread) {
  // A release from another thread leaves the state to its own thread.
  if (--thread.objects == 0 && this_thread == &thread) {
    this_thread = nullptr;
    delete &thread;
  }
}

const IID& kRimExtension = __uuidof(IRimExtension);
const IID& kOwnInterface = __uuidof(_DIDiviTarnova);

}  // namespace

HRESULT ExtensionObject::Create(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  ExtensionObject* created = nullptr;
  try {
    created = new ExtensionObject(EnterThread());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // QueryInterface adds the caller's reference and Release gives up the one from creation, so a
  // refused interface destroys the object here.
  const HRESULT status = created->QueryInterface(iid, object);
  created->Release();
  return status;
}

ExtensionObject::ExtensionObject(ThreadState& thread)
    : thread_(thread), extension_(thread.common, *thread.system) {
  AddObject();
}

ExtensionObject::~ExtensionObject() {
  // Members are otherwise released after this body, which would be after RemoveObject.
  own_type_info_.Reset();
  host_type_info_.Reset();
  LeaveThread(thread_);
  RemoveObject();
}

HRESULT ExtensionObject::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  // COM identity needs the same pointer for every IUnknown request, and both interface bases lead
  // to one, so the choice is fixed here. The two older ids share the vtable of kOwnInterface.
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
      IsEqualIID(iid, kOwnInterface) || IsEqualIID(iid, kIidDIDiviTarnovaV0) ||
      IsEqualIID(iid, kIidDIDiviTarnovaV1)) {
    *object = static_cast<_DIDiviTarnova*>(this);
  } else if (IsEqualIID(iid, kRimExtension)) {
    *object = static_cast<IRimExtension*>(this);
  } else if (IsEqualIID(iid, IID_ISupportErrorInfo)) {
    *object = static_cast<ISupportErrorInfo*>(this);
  } else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG ExtensionObject::AddRef() { return ++references_; }

ULONG ExtensionObject::Release() {
  const ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

HRESULT ExtensionObject::InterfaceSupportsErrorInfo(REFIID iid) {
  return IsEqualIID(iid, kRimExtension) || IsEqualIID(iid, kOwnInterface) ? S_OK : S_FALSE;
}

// Loads on first use and keeps the reference, so callers must AddRef what they hand on. A failed
// load leaves the slot null and the next call tries again.
ITypeInfo* ExtensionObject::TypeInfoOf(REFIID iid) {
  ComPtr<ITypeInfo>& slot = IsEqualIID(iid, kRimExtension) ? host_type_info_ : own_type_info_;
  if (!slot) slot = LoadTypeInfo(iid);
  return slot.get();
}

HRESULT ExtensionObject::GetExtensionInfo(BSTR* extensionInfo) {
  if (extensionInfo == nullptr) return E_POINTER;
  return ReturnStatus(kRimExtension, [&] {
    std::string text;
    extension_.GetExtensionInfo(text);
    Bstr replacement(text);
    // The old string is freed only once its replacement exists, so a failure before this leaves
    // the caller's string intact.
    SysFreeString(*extensionInfo);
    *extensionInfo = replacement.Release();
  });
}

HRESULT ExtensionObject::Process(IDispatch* pRimUtility, IDispatch* pRimDeviceAccess) {
  return ReturnStatus(kRimExtension, [&] {
    const RunResult result =
        extension_.Process(WrapUtility(pRimUtility), WrapDeviceAccess(pRimDeviceAccess));
    // Only the two failure outcomes throw; a missing PC database, for example, still returns S_OK.
    // ReturnStatus turns the number into the status: 13 would become 0x800A000D.
    if (!result.succeeded()) throw result.failure.value_or(Error(kInternalError));
  });
}

HRESULT ExtensionObject::Configure(IDispatch* pRimUtility, LONG hWnd) {
  return ReturnStatus(kRimExtension, [&] { extension_.Configure(WrapUtility(pRimUtility), hWnd); });
}

HRESULT ExtensionObject::GetErrorString(LONG errorCode, BSTR* errorMsg) {
  if (errorMsg == nullptr) return E_POINTER;
  return ReturnStatus(kRimExtension,
                      [&] { extension_.GetErrorString(errorCode, FromBstr(*errorMsg)); });
}

HRESULT ExtensionObject::LoadFieldsArray(VARIANT* result) {
  if (result == nullptr) return E_POINTER;
  VariantInit(result);
  return ReturnStatus(kOwnInterface, [&] { extension_.LoadFieldsArray(); });
}

HRESULT ExtensionObject::getHeader(BSTR* cdbFile, SHORT* numRec, SHORT* numFld, BSTR* lastType,
                                   BSTR* header) {
  if (cdbFile == nullptr || numRec == nullptr || numFld == nullptr || lastType == nullptr ||
      header == nullptr) {
    return E_POINTER;
  }
  *header = nullptr;
  // If the call or the conversion throws, the header stays null. On success Release passes the
  // string to the caller, who frees it.
  return ReturnStatus(kOwnInterface, [&] {
    // The arguments come by reference but are never changed, so copies serve.
    std::string file = FromBstr(*cdbFile);
    int16_t records = *numRec;
    int16_t fields = *numFld;
    std::string type = FromBstr(*lastType);
    *header = Bstr(extension_.getHeader(file, records, fields, type)).Release();
  });
}

HRESULT ExtensionObject::save_cdbs() {
  return ReturnStatus(kOwnInterface, [&] { extension_.save_cdbs(); });
}

}  // namespace tarnova::win32
