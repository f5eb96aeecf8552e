// Where the add-in finds its settings and files: the settings key, the data folder and the
// names in it, the library's folder; special folders and path tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/system.h"

namespace tarnova {

// The special folder's path followed by the path separator. A folder number outside the 16-bit
// range throws Error(6); a folder the system cannot determine throws Error(76) with a
// description that names it.
std::string GetSpecialFolderPath(System& system, int32_t folder);

// True when a directory search of `path` (a file, a folder, or a folder followed by the
// separator; * and ? as wildcards) finds an entry with a non-empty name. Never fails.
bool PathExists(System& system, const std::string& path) noexcept;

// The registry key under the current user's hive that holds the settings a run reads.
std::string SettingsKeyPath();

// Whether a "data_path" setting names the data folder: one with at least four characters does,
// as it is; a shorter one stands for the documents folder's.
bool DataPathNamesFolder(std::string_view data_path);

// The data folder a run uses, as it finds it (without creating it): the "data_path" setting
// when DataPathNamesFolder, else the documents folder followed by the product's folder and the
// separator. Throws Error when the documents folder cannot be determined.
std::string ResolveDataPath(System& system);

// The folder a run makes when its data folder does not exist: the data folder without its
// trailing separator (only the last level is made; its parent must exist).
std::string DataFolderToMake(const std::string& data_path, char separator);

// The folder that holds the library, without a trailing separator, and the library's file
// name without its extension.
std::string LibraryFolder(System& system);
std::string LibraryBaseName(System& system);

// The collection's and the sync log's file names in the data folder.
std::string CollectionFileName();
std::string LogFileName();

}  // namespace tarnova
