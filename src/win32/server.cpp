// The entry points of the DLL (DllMain and the four of an in-process server) and the class
// factory of DIDiviTarnova.

#include "win32/windows_api.h"

#include <objbase.h>
#include <olectl.h>

#include "win32/extension_object.h"
#include "win32/identities.h"
#include "win32/module.h"
#include "win32/registration.h"

namespace tarnova::win32 {
namespace {

// One factory for the life of the DLL; a reference to it keeps the DLL loaded like a lock.
class ClassFactory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory)) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    AddLock();
    return 2;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    RemoveLock();
    return 1;
  }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return ExtensionObject::Create(iid, object);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) {
      AddLock();
    } else {
      RemoveLock();
    }
    return S_OK;
  }
};

ClassFactory factory;

}  // namespace
}  // namespace tarnova::win32

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) tarnova::win32::SetThisModule(instance);
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!IsEqualCLSID(clsid, tarnova::win32::kClsid)) return CLASS_E_CLASSNOTAVAILABLE;
  return tarnova::win32::factory.QueryInterface(iid, object);
}

STDAPI DllCanUnloadNow() { return tarnova::win32::InUse() ? S_FALSE : S_OK; }

STDAPI DllRegisterServer() {
  return tarnova::win32::RegisterServer(tarnova::win32::ThisModulePath());
}

STDAPI DllUnregisterServer() { return tarnova::win32::UnregisterServer(); }
