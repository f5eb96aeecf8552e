// The COM class DIDiviTarnova: IRimExtension for the host and _DIDiviTarnova, its own dual
// interface, on one object. Each method forwards to the portable DIDiviTarnova and returns its
// failures as a Basic-built server does (com_error.h).
#pragma once

#include "win32/windows_api.h"

#include <oaidl.h>

#include <atomic>

#include "extension/didivi_tarnova.h"
#include "host_interfaces.h"
#include "type_library.h"
#include "win32/com_ptr.h"
#include "win32/dispatch.h"

namespace tarnova::win32 {

struct ThreadState;

class ExtensionObject final : public DispatchFor<ExtensionObject, _DIDiviTarnova>,
                              public DispatchFor<ExtensionObject, IRimExtension>,
                              public ISupportErrorInfo {
 public:
  // A new object, asked for `iid` (what IClassFactory::CreateInstance does).
  static HRESULT Create(REFIID iid, void** object);

  // IUnknown, for all three interfaces.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // ISupportErrorInfo
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override;

  // IRimExtension
  HRESULT STDMETHODCALLTYPE GetExtensionInfo(BSTR* extensionInfo) override;
  HRESULT STDMETHODCALLTYPE Process(IDispatch* pRimUtility, IDispatch* pRimDeviceAccess) override;
  HRESULT STDMETHODCALLTYPE Configure(IDispatch* pRimUtility, LONG hWnd) override;
  HRESULT STDMETHODCALLTYPE GetErrorString(LONG errorCode, BSTR* errorMsg) override;

  // _DIDiviTarnova
  HRESULT STDMETHODCALLTYPE LoadFieldsArray(VARIANT* result) override;
  HRESULT STDMETHODCALLTYPE getHeader(BSTR* cdbFile, SHORT* numRec, SHORT* numFld, BSTR* lastType,
                                      BSTR* header) override;
  HRESULT STDMETHODCALLTYPE save_cdbs() override;

  // The type information of one of our dual interfaces, loaded once per object.
  ITypeInfo* TypeInfoOf(REFIID iid);

 private:
  explicit ExtensionObject(ThreadState& thread);
  ~ExtensionObject();

  std::atomic<ULONG> references_{1};
  ThreadState& thread_;
  DIDiviTarnova extension_;
  ComPtr<ITypeInfo> own_type_info_;
  ComPtr<ITypeInfo> host_type_info_;
};

}  // namespace tarnova::win32
