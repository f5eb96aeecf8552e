// What tarnova-host asks of the files it is given before the run reads or replaces them.
#pragma once

#include <optional>
#include <string>

#include "platform/system.h"

namespace tarnova {

// An input the run reads must be a regular file (or a link to one) when it exists: anything
// else could block the run (a FIFO) or never end (a device). Returns the problem, naming the
// file as `what` ("the registry file"), or nothing when the file is regular or absent.
std::optional<std::string> NotRegular(const std::string& path, const char* what);

// Whether `path` names anything, a dangling link included.
bool Exists(const std::string& path);

// Whether `path` names a folder, or a link to one.
bool IsFolder(const std::string& path);

// How CannotCreateBeside finds out: by making a file and removing it again, or, for a dry run,
// which makes no file, by asking the system whether the folder is writable.
enum class CreationProbe { kCreate, kAskTheSystem };

// Whether a new file can be made beside `target`: tried, not guessed (permissions, read-only
// mounts and full disks all show). Returns why not, naming the folder, or nothing when it can.
std::optional<std::string> CannotCreateBeside(System& system, const std::string& target,
                                              CreationProbe how);

}  // namespace tarnova
