// The device file and the collection a sync with the same --registry, --documents and --device
// would use, found as the sync finds them, for the commands that work on their backups.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/system.h"

namespace tarnova {

// Where the files are named from, as the command line gives them.
struct RunFileOptions {
  std::string registry;
  bool registry_given = false;  // else `registry` is the default location, which may be absent
  std::optional<std::string> documents;
  std::string device;
};

struct RunFiles {
  std::unique_ptr<System> system;  // the POSIX System with the registry file's settings
  std::string device;              // as given
  std::string collection;          // as the sync names it
  std::string data_folder;
};

// Finds the files, reading nothing but the registry file. Returns nullopt with *problem set
// (a message for the user) when the registry file cannot be used or the documents folder is
// unknown.
std::optional<RunFiles> FindRunFiles(const RunFileOptions& options, std::string* problem);

}  // namespace tarnova
