#include "win32/dispatch.h"

#include "host_interfaces.h"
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
  // The host's interface is described only by the host's own library; ours refers to it there.
  const HRESULT loaded =
      IsEqualIID(iid, __uuidof(IRimExtension))
          ? LoadRegTypeLib(kDesktopApiLibId, kDesktopApiMajor, kDesktopApiMinor, LOCALE_NEUTRAL,
                           library.Receive())
          : LoadTypeLibEx(ThisModulePath().c_str(), REGKIND_NONE, library.Receive());
  if (FAILED(loaded)) return {};
  return FromLibrary(library.get(), iid);
}

}  // namespace tarnova::win32
