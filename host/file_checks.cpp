#include "host/file_checks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/command_output.h"
#include "host/interrupt.h"
#include "platform/error.h"
#include "platform/replace_whole.h"
#include "posix/parent_folder.h"

namespace tarnova {

std::optional<std::string> NotRegular(const std::string& path, const char* what) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::string(what) + " " + path + " cannot be examined: " + std::strerror(errno);
  }
  if (S_ISREG(info.st_mode)) return std::nullopt;
  return std::string(what) + " " + path + " is not a regular file";
}

bool Exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

bool IsFolder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<std::string> CannotCreateBeside(System& system, const std::string& target,
                                              CreationProbe how) {
  // The probe's own name means nothing to the user: the folder does.
  const std::string folder = " (no new file can be made in " + ParentFolder(target) + ")";
  if (how == CreationProbe::kAskTheSystem) {
    if (access(ParentFolder(target).c_str(), W_OK) == 0) return std::nullopt;
    return std::strerror(errno) + folder;
  }
  const std::string probe = target + std::string(kTemporaryMarker) + "probe-" +
                            std::to_string(getpid()) + std::string(kTemporarySuffix);
  try {
    // A signal this early ends the program: not before the probe is gone again. Let go
    // unflushed: a file removed at once need not wait for the disk.
    const InterruptWatch::Deferred deferred;
    system.CreateExclusive(probe).reset();
    system.RemoveFile(probe);
    return std::nullopt;
  } catch (const Error& error) {
    return ReasonWithout(error, probe) + folder;
  }
}

}  // namespace tarnova
