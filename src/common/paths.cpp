#include "common/paths.h"

#include <optional>

#include "platform/error.h"

namespace tarnova {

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
  try {
    const std::optional<std::string> first = system.FirstDirectoryEntry(path);
    return first && !first->empty();
  } catch (...) {
    return false;
  }
}

}  // namespace tarnova
