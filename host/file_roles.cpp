#include "host/file_roles.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string_view>
#include <utility>

#include "host/backups.h"

namespace tarnova {
namespace {

std::string FolderOf(const std::string& path) {
  const size_t cut = path.rfind('/');
  if (cut == std::string::npos) return ".";
  return cut == 0 ? "/" : path.substr(0, cut);
}

std::string NameOf(const std::string& path) {
  const size_t cut = path.rfind('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// `path`'s folder, absolute, with its links and dots resolved where it exists.
std::string RealFolder(const std::string& path) {
  char real[PATH_MAX];
  if (realpath(FolderOf(path).c_str(), real) != nullptr) return real;
  if (!path.empty() && path[0] == '/') return FolderOf(path);
  char cwd[PATH_MAX];
  return getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) + "/" + FolderOf(path)
                                            : FolderOf(path);
}

// The same for two names of one file that does not exist yet.
std::string AbsoluteName(const std::string& path) {
  const std::string folder = RealFolder(path);
  return (folder == "/" ? "" : folder) + "/" + NameOf(path);
}

struct Identity {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::string name;  // for a file that does not exist
  bool holds_nothing = false;

  bool operator==(const Identity& other) const {
    if (holds_nothing || other.holds_nothing || exists != other.exists) return false;
    return exists ? device == other.device && inode == other.inode : name == other.name;
  }
};

Identity IdentityOf(const std::string& path, const LinkResolver& resolve) {
  Identity identity;
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) {
    identity.exists = true;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    identity.holds_nothing = S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode);
    return identity;
  }
  identity.name = AbsoluteName(resolve(path));
  return identity;
}

// Whether `path` names a backup of `file`, beside it or beside the file its links lead to.
bool IsBackupOf(const std::string& path, const std::string& file, const LinkResolver& resolve) {
  for (const std::string& candidate : {path, resolve(path)}) {
    for (const std::string& kept : {file, resolve(file)}) {
      if (IsBackupName(NameOf(candidate), NameOf(kept)) &&
          RealFolder(candidate) == RealFolder(kept)) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> SharedFile(const std::vector<FileRole>& roles,
                                      const std::vector<FileRole>& backed_up,
                                      const LinkResolver& resolve) {
  const auto named = [](const FileRole& role) { return role.role + " (" + role.path + ")"; };
  // Every pair asks for the same few names: each is looked up once, not once a pair.
  std::map<std::string, std::string, std::less<>> resolved;
  const LinkResolver resolve_once = [&](const std::string& path) -> std::string {
    if (const auto found = resolved.find(path); found != resolved.end()) return found->second;
    return resolved.emplace(path, resolve(path)).first->second;
  };
  std::vector<Identity> identities;
  identities.reserve(roles.size());
  for (const FileRole& role : roles) identities.push_back(IdentityOf(role.path, resolve_once));
  for (size_t i = 0; i < roles.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (identities[i] == identities[j]) return named(roles[j]) + " and " + named(roles[i]);
    }
    for (const FileRole& file : backed_up) {
      if (!identities[i].holds_nothing && IsBackupOf(roles[i].path, file.path, resolve_once)) {
        return named(roles[i]) + " and a backup of " + file.role;
      }
    }
  }
  return std::nullopt;
}

}  // namespace tarnova
