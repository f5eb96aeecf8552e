/*
 * Keeps two runs from working in the same folders at once, and clears away temporaries that a run
 * left behind. Acquire opens and locks the folders one after another and hands the descriptors to
 * a RunLock, whose destructor closes them and so gives the locks up. A caller must therefore keep
 * the object until its last write. RemoveStaleTemporaries takes no lock and cannot tell a dead
 * run's temporary from one in use, so it belongs under a held RunLock.
 */
#include "host/run_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>
#include <utility>

#include "platform/replace_whole.h"
#include "posix/parent_folder.h"

namespace tarnova {
namespace {

// A folder as a message names it: whole, for "." or "Documents" say nothing on their own.
std::string Absolute(const std::string& folder) {
  std::error_code failed;
  std::string path = std::filesystem::absolute(folder, failed).lexically_normal().string();
  if (failed) return folder;
  // "." normalizes to a path with a '/' at its end, which is cut here; the root folder "/" keeps
  // its own.
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

RunLock::~RunLock() {
  for (const int fd : descriptors_) close(fd);
}

std::unique_ptr<RunLock> RunLock::Acquire(const std::vector<std::string>& folders,
                                          std::chrono::milliseconds wait, std::string* problem,
                                          bool* busy) {
  constexpr std::chrono::milliseconds kPoll{50};
  *busy = false;
  std::unique_ptr<RunLock> lock(new RunLock());
  std::set<std::pair<dev_t, ino_t>> taken;
  // One deadline covers the whole list, so two busy folders share `wait`. With a wait of zero each
  // lock is still tried once.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (const std::string& folder : folders) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0) {
      // Taken before Absolute() and close(), which may change errno.
      const std::string reason = std::strerror(errno);
      *problem = Absolute(folder) + ": cannot be opened to take the run's lock (" + reason + ")";
      if (fd >= 0) close(fd);
      return nullptr;
    }
    // Two descriptors of one folder would lock each other out.
    if (!taken.insert({info.st_dev, info.st_ino}).second) {
      close(fd);
      continue;
    }
    // Stored before it is locked, so that each return below closes it through ~RunLock, together
    // with the folders already locked.
    lock->descriptors_.push_back(fd);
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) {
        const std::string reason = std::strerror(errno);
        *problem = Absolute(folder) + ": the run's lock cannot be taken (" + reason + ")";
        return nullptr;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        *busy = true;
        *problem = "another sync of this collection or device is running (" + Absolute(folder) +
                   " is locked); try again when it has finished, or wait longer with --wait "
                   "SECONDS";
        return nullptr;
      }
      std::this_thread::sleep_for(kPoll);
    }
  }
  return lock;
}

int RemoveStaleTemporaries(const std::string& target) {
  const size_t cut = target.rfind('/');
  const std::string folder = ParentFolder(target);
  // The target's own temporaries and those of its backups ("NAME.STAMP.bak.tarnova-...").
  const std::string prefix = (cut == std::string::npos ? target : target.substr(cut + 1)) + ".";
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return 0;
  std::vector<std::string> stale;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    // The search for the marker starts at the prefix's own last '.', so that a marker beginning
    // with that dot is found directly after the target's name as well as after a backup's stamp.
    if (name.starts_with(prefix) && name.ends_with(kTemporarySuffix) &&
        name.find(kTemporaryMarker, prefix.size() - 1) != std::string_view::npos) {
      stale.emplace_back(name);
    }
  }
  closedir(dir);
  int removed = 0;
  // Removed only after the folder has been read through, as unlinking during readdir may change
  // what it returns.
  for (const std::string& name : stale) {
    const std::string path = folder + "/" + name;
    struct stat info {};
    // Only plain files of ours; anything else of that name is left as it is.
    if (lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && unlink(path.c_str()) == 0) {
      ++removed;
    }
  }
  return removed;
}

}  // namespace tarnova
