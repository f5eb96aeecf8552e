// The System on Windows: the registry, the shell's special folders, the file system, the window
// manager and message boxes, through the ANSI functions (texts are bytes in the ANSI code page).
#pragma once

#include "win32/windows_api.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/system.h"

namespace tarnova::win32 {

// The System of the DLL; `library` is the module whose path LibraryPath() gives.
std::unique_ptr<System> NewWin32System(HMODULE library);

// The run-time error for a failed file operation on `path` with the system error `code`.
Error FileError(DWORD code, const std::string& path);

}  // namespace tarnova::win32
