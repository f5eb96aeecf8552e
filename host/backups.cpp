#include "host/backups.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <tuple>
#include <vector>

#include "platform/error.h"
#include "platform/replace_whole.h"

namespace tarnova {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSuffix = ".bak";
constexpr size_t kStampSize = 15;  // YYYYMMDD-HHMMSS

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
  });
}

// The order of a backup named `name` among those of `base`: its stamp and its number (1 for
// none); nullopt for any other name.
std::optional<std::pair<std::string, long>> BackupOrder(std::string_view name,
                                                        std::string_view base) {
  if (name.size() < base.size() + 1 + kStampSize + kSuffix.size() ||
      name.substr(0, base.size()) != base || name[base.size()] != '.' ||
      name.substr(name.size() - kSuffix.size()) != kSuffix) {
    return std::nullopt;
  }
  std::string_view rest = name.substr(base.size() + 1);
  rest.remove_suffix(kSuffix.size());
  const std::string_view stamp = rest.substr(0, kStampSize);
  if (!AllDigits(stamp.substr(0, 8)) || stamp[8] != '-' || !AllDigits(stamp.substr(9))) {
    return std::nullopt;
  }
  rest.remove_prefix(kStampSize);
  long number = 1;
  if (!rest.empty()) {
    if (rest[0] != '-' || !AllDigits(rest.substr(1)) || rest.size() > 6) return std::nullopt;
    number = std::stol(std::string(rest.substr(1)));
  }
  return std::pair{std::string(stamp), number};
}

using Found = std::vector<std::tuple<std::string, long, fs::path>>;

// The backups of `file`, oldest first.
Found ListBackups(const std::string& file) {
  const fs::path path(file);
  const std::string base = path.filename().string();
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  Found found;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (const auto order = BackupOrder(name, base)) {
      found.emplace_back(order->first, order->second, it->path());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Makes `link` a second name of the file `existing`, durably; false when it cannot be (another
// file system, one without links, no permission), for a copy to be made instead.
bool Link(const std::string& existing, const std::string& link) {
  if (::link(existing.c_str(), link.c_str()) != 0) return false;
  // The new name is made durable with its folder; should that fail, the copy takes its place.
  const fs::path folder = fs::path(link).has_parent_path() ? fs::path(link).parent_path() : ".";
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool synced = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!synced) ::unlink(link.c_str());
  return synced;
}

}  // namespace

std::string BackupStamp(const LocalTime& t) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return stamp;
}

std::optional<std::string> KeepBackup(System& system, const std::string& file,
                                      const std::string& stamp, int keep, Change change) {
  const std::string resolved = system.ResolveLinks(file);
  struct stat live {};
  if (::stat(resolved.c_str(), &live) != 0) {
    if (errno == ENOENT) return std::nullopt;
    throw Error(kPathFileAccessError,
                "the backup of " + file + " could not be made: " + std::strerror(errno));
  }
  std::optional<std::string> content;
  const auto read_content = [&]() -> const std::string& {
    if (!content) {
      try {
        content = system.ReadWholeFile(resolved);
      } catch (const Error& failure) {
        throw Error(failure.number(),
                    "the backup of " + file + " could not be made: " + failure.description(),
                    failure.source());
      }
    }
    return *content;
  };
  const auto write_copy = [&](const std::string& backup, const char* advice) {
    const std::string& old = read_content();
    try {
      ReplaceWhole(system, backup, [&old](WritableFile& out) { out.Append(old); });
    } catch (const Error& failure) {
      throw Error(failure.number(),
                  "the backup " + backup + " could not be written (" + advice +
                      "): " + failure.description(),
                  failure.source());
    }
  };

  if (change == Change::kRewrittenInPlace && live.st_nlink > 1) {
    // A link would take the new content with the file's: it becomes a copy first.
    for (const auto& [other_stamp, other_number, path] : ListBackups(file)) {
      struct stat other {};
      if (::stat(path.c_str(), &other) == 0 && other.st_dev == live.st_dev &&
          other.st_ino == live.st_ino) {
        write_copy(path.string(), "move it elsewhere and sync again");
      }
    }
  }
  if (keep <= 0) return std::nullopt;

  // A later backup of the same second takes a number above every one of that second, so that
  // it sorts as the newest even when older ones were removed.
  long number = 0;
  for (const auto& [other_stamp, other_number, path] : ListBackups(file)) {
    if (other_stamp == stamp) number = std::max(number, other_number);
  }
  const std::string backup = file + "." + stamp +
                             (number == 0 ? "" : "-" + std::to_string(number + 1)) +
                             std::string(kSuffix);
  if (change != Change::kReplaced || !Link(resolved, backup)) {
    write_copy(backup, "--keep-backups 0 syncs without one");
  }
  // Removing an old backup is housekeeping: one that stays does no harm.
  const Found found = ListBackups(file);
  std::error_code error;
  for (size_t i = 0; i + static_cast<size_t>(keep) < found.size(); ++i) {
    fs::remove(std::get<2>(found[i]), error);
  }
  return backup;
}

}  // namespace tarnova
