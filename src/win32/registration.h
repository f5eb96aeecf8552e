// What DllRegisterServer writes under HKEY_CLASSES_ROOT and DllUnregisterServer removes: the
// class (server path, apartment threading, ProgID, type library), the ProgID, the type library,
// and the interface _DIDiviTarnova with its two earlier identities.
//
// We write the type library's keys ourselves rather than through RegisterTypeLib: our type
// library carries a copy of the host's IRimExtension, whose interface key is the host's own and
// must be neither overwritten nor removed by us.
#pragma once

#include "win32/windows_api.h"

#include <string>

namespace tarnova::win32 {

// Writes every entry; on a failure removes what was written and returns its status.
HRESULT RegisterServer(const std::wstring& dll_path);
// Removes our keys; keys that are already gone are no failure.
HRESULT UnregisterServer();

}  // namespace tarnova::win32
