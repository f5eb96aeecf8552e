// The DLL as a whole: its handle, and the count of objects and locks that keeps it loaded.
#pragma once

#include "win32/windows_api.h"

#include <string>

namespace tarnova::win32 {

// The DLL's own module handle, set by DllMain when Windows loads it.
HMODULE ThisModule();
void SetThisModule(HMODULE module);
// The DLL's full path, wide, for the registry and the type library.
std::wstring ThisModulePath();

// Live objects and server locks; the DLL may unload when both are zero.
void AddObject();
void RemoveObject();
void AddLock();
void RemoveLock();
bool InUse();

}  // namespace tarnova::win32
