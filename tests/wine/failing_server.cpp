// A server whose registration fails after it has written a key, for the installer's roll-back:
// DllRegisterServer writes HKCR\TarnovaFailingServer and reports failure, DllUnregisterServer
// removes the key again.

#include "win32/windows_api.h"

#include <olectl.h>

namespace {

constexpr const wchar_t* kProbeKey = L"TarnovaFailingServer";

}  // namespace

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, kProbeKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                      nullptr) == ERROR_SUCCESS) {
    RegCloseKey(key);
  }
  return SELFREG_E_CLASS;
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
  const LONG status = RegDeleteKeyW(HKEY_CLASSES_ROOT, kProbeKey);
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ? S_OK
                                                                   : HRESULT_FROM_WIN32(status);
}
