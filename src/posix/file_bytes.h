// Reading a whole file with the system's reason for a failure, for the host's own input files.
#pragma once

#include <string>

namespace tarnova {

// Reads the regular file at `path` into *bytes. Returns 0, or the errno of the failure (EISDIR
// for a folder, EINVAL for anything else that is no regular file); *bytes is then unspecified.
int ReadFileBytes(const std::string& path, std::string* bytes);

}  // namespace tarnova
