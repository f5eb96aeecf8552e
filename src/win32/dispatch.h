// IDispatch for one dual interface of an object, driven by that interface's type information:
// names and DISPIDs come from it, and a call goes through the interface's own vtable.
#pragma once

#include "win32/windows_api.h"

#include <oaidl.h>
#include <oleauto.h>

#include "win32/com_ptr.h"

namespace tarnova::win32 {

// The type information of `iid`: for the host's IRimExtension from the host's registered type
// library, for ours from the library embedded in this DLL. Null when it cannot be loaded (for
// IRimExtension: while the host's library is not registered).
ComPtr<ITypeInfo> LoadTypeInfo(REFIID iid);

// Implements the IDispatch methods of `Interface` for `Owner`, which provides
// `ITypeInfo* TypeInfoOf(REFIID)` (null when it has none; the owner keeps the reference).
template <class Owner, class Interface>
class DispatchFor : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = Info() != nullptr ? 1 : 0;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID /*locale*/, ITypeInfo** info) override {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    ITypeInfo* own = Info();
    if (own == nullptr) return TYPE_E_CANTLOADLIBRARY;
    own->AddRef();
    *info = own;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID /*locale*/,
                                          DISPID* ids) override {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    ITypeInfo* own = Info();
    if (own == nullptr) return TYPE_E_CANTLOADLIBRARY;
    return DispGetIDsOfNames(own, names, count, ids);
  }

  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID /*locale*/, WORD flags,
                                   DISPPARAMS* arguments, VARIANT* result, EXCEPINFO* exception,
                                   UINT* bad_argument) override {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    ITypeInfo* own = Info();
    if (own == nullptr) return TYPE_E_CANTLOADLIBRARY;
    return DispInvoke(static_cast<Interface*>(this), own, id, flags, arguments, result, exception,
                      bad_argument);
  }

 private:
  ITypeInfo* Info() { return static_cast<Owner*>(this)->TypeInfoOf(__uuidof(Interface)); }
};

}  // namespace tarnova::win32
