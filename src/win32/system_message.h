// What the system says: the text of an error code, and a module's path.
#pragma once

#include "win32/windows_api.h"

#include <string>

namespace tarnova::win32 {

// The system's text for `code`, without its line end; empty when it has none.
std::string SystemMessage(DWORD code);

// The full path of `module` (ANSI or wide), however long; empty when it cannot be had.
std::string ModulePath(HMODULE module);
std::wstring WideModulePath(HMODULE module);

}  // namespace tarnova::win32
