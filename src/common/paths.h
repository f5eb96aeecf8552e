// Special folders and path tests.
#pragma once

#include <cstdint>
#include <string>

#include "platform/system.h"

namespace tarnova {

// The special folder's path followed by the path separator. A folder number outside the 16-bit
// range throws Error(6); a folder the system cannot determine throws Error(76) with a
// description that names it.
std::string GetSpecialFolderPath(System& system, int32_t folder);

// True when a directory search of `path` (a file, a folder, or a folder followed by the
// separator; * and ? as wildcards) finds an entry with a non-empty name. Never fails.
bool PathExists(System& system, const std::string& path) noexcept;

}  // namespace tarnova
