#include "win32/dispatch.h"

#include "desktop_api.h"
#include "win32/identities.h"
#include "win32/module.h"

namespace tarnova::win32 {
namespace {

ComPtr<ITypeInfo> FromLibrary(ITypeLib* library, REFIID iid) {
  ComPtr<ITypeInfo> info;
  if (library != nullptr) library->GetTypeInfoOfGuid(iid, info.Receive());
  return info;
}

}  // namespace

ComPtr<ITypeInfo> LoadTypeInfo(REFIID iid) {
  ComPtr<ITypeLib> library;
  // The host's interface keeps the DISPIDs of the host's own description.
  if (IsEqualIID(iid, __uuidof(IRimExtension)) &&
      SUCCEEDED(LoadRegTypeLib(kDesktopApiLibId, kDesktopApiMajor, kDesktopApiMinor, LOCALE_NEUTRAL,
                               library.Receive()))) {
    if (ComPtr<ITypeInfo> info = FromLibrary(library.get(), iid)) return info;
  }
  if (FAILED(LoadTypeLibEx(ThisModulePath().c_str(), REGKIND_NONE, library.Receive()))) {
    return {};
  }
  return FromLibrary(library.get(), iid);
}

}  // namespace tarnova::win32
