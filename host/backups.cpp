#include "host/backups.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "platform/error.h"
#include "platform/replace_whole.h"
#include "posix/parent_folder.h"
#include "posix/posix_system.h"

namespace tarnova {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSuffix = ".bak";
constexpr size_t kStampSize = 15;  // YYYYMMDD-HHMMSS
// Digits of a backup's number: far more backups than a lifetime of syncs, and no overflow.
constexpr size_t kMaxNumberDigits = 18;

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
  });
}

uint64_t NumberOf(std::string_view digits) {
  uint64_t value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return value;
}

// Where a backup stands among those of its file: numbered ones after all of the earlier form,
// by number; those by stamp and their number within the second.
struct Order {
  bool numbered = false;
  uint64_t number = 0;
  std::string stamp;
  uint64_t within_second = 1;
  auto operator<=>(const Order&) const = default;
};

// The order of a backup named `name` among those of `base`; nullopt for any other name.
std::optional<Order> BackupOrder(std::string_view name, std::string_view base) {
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
  Order order;
  order.stamp = stamp;
  if (rest.empty()) return order;
  const std::string_view digits = rest.substr(1);
  if (rest[0] == '.' && AllDigits(digits) && digits.size() <= kMaxNumberDigits) {
    order.numbered = true;
    order.number = NumberOf(digits);
    return order;
  }
  if (rest[0] == '-' && AllDigits(digits) && digits.size() <= 5) {
    order.within_second = NumberOf(digits);
    return order;
  }
  return std::nullopt;
}

using Found = std::vector<std::pair<Order, fs::path>>;

// The backups of `file`, oldest first.
Found FindBackups(const std::string& file) {
  const fs::path path(file);
  const std::string base = path.filename().string();
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  Found found;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (std::optional<Order> order = BackupOrder(name, base)) {
      found.emplace_back(std::move(*order), it->path());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The highest number of the backups of `file`; 0 when none is numbered.
uint64_t LastNumber(const std::string& file) {
  uint64_t last = 0;
  for (const auto& [order, path] : FindBackups(file)) {
    if (order.numbered) last = std::max(last, order.number);
  }
  return last;
}

// Makes `link` a second name of the file `existing`; false when it cannot be (another file
// system, one without links, no permission), for a copy to be made instead. Beside the file,
// the name is made durable by the sync of the folder that the move onto `existing` makes next:
// one sync for both, the link first. A link kept in another folder (the file is reached through
// a symbolic link) has its own folder synced now; should that fail, the copy takes its place.
bool Link(const std::string& existing, const std::string& link) {
  if (::link(existing.c_str(), link.c_str()) != 0) return false;
  if (ParentFolder(link) == ParentFolder(existing) || SyncFolderOf(link)) return true;
  ::unlink(link.c_str());
  return false;
}

// Whether `backup` is a regular file that is the file `live` names (through its links).
bool SameFile(const std::string& backup, const std::string& live) {
  struct stat kept {
  }, now{};
  return ::lstat(backup.c_str(), &kept) == 0 && S_ISREG(kept.st_mode) &&
         ::stat(live.c_str(), &now) == 0 && kept.st_dev == now.st_dev && kept.st_ino == now.st_ino;
}

// Whether the two files hold the same bytes; false when either cannot be read.
bool SameContent(const std::string& a, const std::string& b) {
  std::ifstream first(a, std::ios::binary), second(b, std::ios::binary);
  if (!first || !second) return false;
  std::vector<char> one(size_t{1} << 16), two(one.size());
  while (true) {
    first.read(one.data(), one.size());
    second.read(two.data(), two.size());
    if (first.bad() || second.bad() || first.gcount() != second.gcount()) return false;
    const auto n = static_cast<size_t>(first.gcount());
    if (std::memcmp(one.data(), two.data(), n) != 0) return false;
    if (n < one.size()) return first.eof() && second.eof();
  }
}

}  // namespace

std::string BackupStamp(const LocalTime& t) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return stamp;
}

bool IsBackupName(std::string_view name, std::string_view base) {
  return BackupOrder(name, base).has_value();
}

std::optional<uint64_t> BackupNumber(std::string_view name, std::string_view base) {
  const std::optional<Order> order = BackupOrder(name, base);
  if (!order || !order->numbered) return std::nullopt;
  return order->number;
}

std::vector<std::string> ListBackups(const std::string& file) {
  std::vector<std::string> paths;
  for (const auto& [order, path] : FindBackups(file)) paths.push_back(path.string());
  return paths;
}

int RemoveLinkedBackups(const std::string& file) {
  int removed = 0;
  for (const auto& [order, path] : FindBackups(file)) {
    if (SameFile(path.string(), file) && ::unlink(path.c_str()) == 0) ++removed;
  }
  return removed;
}

RunBackups::~RunBackups() {
  try {
    Settle();
  } catch (...) {
    // Housekeeping on the way out of a failure: the next run removes what stays.
  }
}

void RunBackups::Take(const std::string& file, Change change) {
  if (keep_ <= 0) return;
  for (const Taken& taken : taken_) {
    if (taken.file == file) return;
  }
  Taken taken{file, system_.ResolveLinks(file), "", false};
  struct stat live {};
  if (::stat(taken.resolved.c_str(), &live) != 0) {
    if (errno == ENOENT) return;
    throw Error(kPathFileAccessError,
                "the backup of " + file + " could not be made: " + std::strerror(errno));
  }
  // One look at the folder for each file: the run's first backup finds its number and this
  // file's highest in the same scan.
  const uint64_t last_here = LastNumber(file);
  if (!number_) {
    uint64_t last = last_here;
    for (const std::string& other : run_files_) {
      if (other != file) last = std::max(last, LastNumber(other));
    }
    number_ = last + 1;
  }
  const uint64_t number = std::max(*number_, last_here + 1);
  taken.backup = file + "." + stamp_ + "." + std::to_string(number) + std::string(kSuffix);
  taken.linked = change == Change::kReplaced && Link(taken.resolved, taken.backup);
  if (!taken.linked) {
    std::string old;
    try {
      old = system_.ReadWholeFile(taken.resolved);
    } catch (const Error& failure) {
      throw Error(failure.number(),
                  "the backup of " + file + " could not be made: " + failure.description(),
                  failure.source());
    }
    try {
      ReplaceWhole(system_, taken.backup, [&old](WritableFile& out) { out.Append(old); });
    } catch (const Error& failure) {
      throw Error(failure.number(),
                  "the backup " + taken.backup +
                      " could not be written (--keep-backups 0 syncs without one): " +
                      failure.description(),
                  failure.source());
    }
    // A copy is a new file: it gets the permissions of the one it keeps, as a link would, so
    // that a private collection is not kept open to others.
    if (::chmod(taken.backup.c_str(), live.st_mode & 07777) != 0) {
      const int error = errno;
      ::unlink(taken.backup.c_str());
      throw Error(kPathFileAccessError,
                  "the backup " + taken.backup +
                      " could not be given the file's permissions: " + std::strerror(error));
    }
  }
  taken_.push_back(std::move(taken));
}

std::vector<std::string> RunBackups::Settle() {
  std::vector<std::string> kept;
  std::error_code error;
  for (const Taken& taken : std::exchange(taken_, {})) {
    const bool is_live = SameFile(taken.backup, taken.resolved);
    if (replaced_.contains(taken.file) && !is_live) {
      // Removing an old backup is housekeeping: one that stays does no harm.
      Found found = FindBackups(taken.file);
      std::erase_if(found, [&](const auto& backup) { return backup.second == taken.backup; });
      for (size_t i = 0; i + static_cast<size_t>(keep_) <= found.size(); ++i) {
        fs::remove(found[i].second, error);
      }
      kept.push_back(taken.backup);
    } else if (is_live || (!taken.linked && SameContent(taken.backup, taken.resolved))) {
      fs::remove(taken.backup, error);
    } else if (fs::exists(taken.backup, error)) {
      kept.push_back(taken.backup);
    }
  }
  return kept;
}

}  // namespace tarnova
