// What DllRegisterServer writes under HKEY_CLASSES_ROOT and DllUnregisterServer removes: the
// class (server path, apartment threading, ProgID, type library), the ProgID, the type library,
// and the interface _DIDiviTarnova with its two earlier identities.
//
// We write the type library's keys ourselves rather than through RegisterTypeLib, so that what
// is ours is exactly what is listed here; the host's interface keys (IRimExtension's among them)
// are the host's installer's to write and remove.
#pragma once

#include "win32/windows_api.h"

#include <string>

namespace tarnova::win32 {

// Writes every entry; on a failure removes what was written and returns its status.
HRESULT RegisterServer(const std::wstring& dll_path);
// Removes our keys; keys that are already gone are no failure.
HRESULT UnregisterServer();

}  // namespace tarnova::win32
