/*
 * Works out where a run's files lie from the registry setting, the system's special folders and
 * the library's own path. ResolveDataPath joins the parts: it reads the setting through the
 * registry functions, tests its length, and otherwise builds on GetSpecialFolderPath. Nothing here
 * creates a folder.
 */
#include "common/paths.h"

#include <optional>

#include "common/registry.h"
#include "common/settings.h"
#include "platform/error.h"

namespace tarnova {
namespace {

const std::string kProduct = ProductName;
constexpr size_t kShortestDataPath = 4;

}  // namespace

std::string GetSpecialFolderPath(System& system, int32_t folder) {
  const int16_t id = ToInt16(folder);
  std::optional<std::string> path = system.SpecialFolder(id);
  // Without a path there is nothing to build on: a made-up one would put the data folder
  // somewhere nobody looks.
  if (!path) {
    throw Error(kPathNotFound,
                id == kSpecialFolderPersonal
                    ? "The documents folder could not be determined"
                    : "Special folder " + std::to_string(id) + " could not be determined");
  }
  *path += system.PathSeparator();
  return *path;
}

bool PathExists(System& system, const std::string& path) noexcept {
  // The function is noexcept, so an escaping exception would end the program; a failed search
  // reads as not found instead.
  try {
    const std::optional<std::string> first = system.FirstDirectoryEntry(path);
    return first && !first->empty();
  } catch (...) {
    return false;
  }
}

std::string SettingsKeyPath() { return "Software\\Ostrowickware\\" + kProduct; }

bool DataPathNamesFolder(std::string_view data_path) {
  return data_path.size() >= kShortestDataPath;
}

std::string ResolveDataPath(System& system) {
  // A key that cannot be opened and a missing value both end as empty text, which the length test
  // sends to the documents folder.
  const std::string data_path = RegistryValueText(ReadRegistryValue(
      system, kHkeyCurrentUser, SettingsKeyPath(), "data_path", RegistryValue("")));
  if (DataPathNamesFolder(data_path)) return data_path;
  return GetSpecialFolderPath(system, kSpecialFolderPersonal) + kProduct + system.PathSeparator();
}

std::string DataFolderToMake(const std::string& data_path, char separator) {
  // The length test keeps a lone separator: "/" stays "/", while "/data/" becomes "/data".
  if (data_path.size() > 1 && data_path.back() == separator) {
    return data_path.substr(0, data_path.size() - 1);
  }
  return data_path;
}

std::string LibraryFolder(System& system) {
  const std::string path = system.LibraryPath();
  const size_t cut = path.find_last_of(system.PathSeparator());
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

std::string LibraryBaseName(System& system) {
  const std::string path = system.LibraryPath();
  const size_t cut = path.find_last_of(system.PathSeparator());
  std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  const size_t dot = name.find_last_of('.');
  // A leading dot does not start an extension: ".addin" stays whole, while "a.b.dll" becomes
  // "a.b".
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

std::string CollectionFileName() { return kProduct + "Main.cdb"; }

std::string LogFileName() { return "synclog.txt"; }

}  // namespace tarnova
