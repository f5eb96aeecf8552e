// The copies of the user's files kept before tarnova-host changes them:
// "<file>.YYYYMMDD-HHMMSS.N.bak" beside the file, the newest few of them.
//
// A file that is about to be replaced by a new one (moved onto its name) is kept as a second
// name of the old file, a hard link: it costs neither time nor room, and the old content stays
// under that name once the new file has taken the file's; the move's sync of the folder makes the
// link durable too (a link kept in another folder, beside a symbolic link to the file, has its
// folder synced at once). A file rewritten in place is copied instead, since a link would see
// the new content. A backup thus has the permissions of the file it keeps.
//
// The stamp is the local time, for the reader. N numbers the runs that kept backups, one number
// for all the backups of a run, and alone orders them, so that a clock set back or another time
// zone never makes the newest look the oldest.
// Names of the earlier form "<file>.YYYYMMDD-HHMMSS.bak" (or "...-K.bak", the K-th of its
// second) come from before any numbered one: they are the oldest, in the order of their stamps.
//
// A run's backups are settled when it ends. One of a file the run replaced is kept, and only
// then are the oldest beyond the number to keep removed. One of a file the run left as it was
// is removed again: it holds no state the file does not, it would push out one that does, and
// as a link it would follow the file's next change in place.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/system.h"

namespace tarnova {

inline constexpr int kDefaultBackupsKept = 5;

// The stamp of a backup's name for `time`: "YYYYMMDD-HHMMSS".
std::string BackupStamp(const LocalTime& time);

// How the file whose backup is kept will be changed.
enum class Change {
  kReplaced,          // a new file moved onto its name: the backup is a link where one can be made
  kRewrittenInPlace,  // its content rewritten: the backup is a copy
};

// The backups of `file` beside it (as named, not through its links), oldest first.
std::vector<std::string> ListBackups(const std::string& file);

// Whether a file named `name` is named as a backup of a file named `base` (either form).
bool IsBackupName(std::string_view name, std::string_view base);

// The number N of a backup named `name` of `base`; nullopt for a name of the earlier form or
// not a backup's.
std::optional<uint64_t> BackupNumber(std::string_view name, std::string_view base);

// Removes the backups of `file` that are the file itself under a second name, as a run stopped
// between its backup and its replace leaves them; returns how many.
int RemoveLinkedBackups(const std::string& file);

// The backups of one run, named with `stamp`, `keep` of each file kept (none made for 0).
// `run_files` are the files the run may keep: every backup the run takes gets one number, above
// those of all the backups of each of them, so that the backups of one run are known by their
// stamp and number together, even of two runs in one second.
class RunBackups {
 public:
  RunBackups(System& system, std::string stamp, int keep, std::vector<std::string> run_files = {})
      : system_(system), stamp_(std::move(stamp)), keep_(keep), run_files_(std::move(run_files)) {}
  RunBackups(const RunBackups&) = delete;
  RunBackups& operator=(const RunBackups&) = delete;
  // A run left by an exception settles what it took all the same.
  ~RunBackups();

  // Keeps `file` (through its links) as a new backup beside it, a link or a copy written whole
  // (see above), the first time it is called for `file`; nothing when `file` does not exist.
  // Throws Error when the backup cannot be made, naming it: the caller then changes nothing,
  // as the backup is the user's way back.
  void Take(const std::string& file, Change change);
  // Says that `file` holds its new content now.
  void Replaced(const std::string& file) { replaced_.insert(file); }
  // Settles the backups taken (see above) and returns those kept, in the order taken. A backup
  // of a file that was not said to be replaced but that no longer holds what the backup holds
  // (a failed rewrite that could not be undone) is kept, and nothing is pruned for it.
  std::vector<std::string> Settle();

 private:
  struct Taken {
    std::string file;      // as named
    std::string resolved;  // through its links
    std::string backup;
    bool linked = false;
  };

  System& system_;
  std::string stamp_;
  int keep_;
  std::vector<std::string> run_files_;
  std::optional<uint64_t> number_;  // the run's, set by its first backup
  std::vector<Taken> taken_;
  std::set<std::string> replaced_;
};

// The System that replaces `file` (ReplaceWhole through it): the moment before the new content
// takes the old one's place, `keep` is called with how, so that the backup is taken as late as
// it can be and in the form that change allows. Called at most once.
class BackupBeforeChange : public SystemWrapper {
 public:
  BackupBeforeChange(System* target, const std::string& file, std::function<void(Change)> keep)
      : SystemWrapper(target), file_(target->ResolveLinks(file)), keep_(std::move(keep)) {}

  void MoveIntoPlace(const std::string& source, const std::string& target) override {
    if (target == file_) Keep(Change::kReplaced);
    SystemWrapper::MoveIntoPlace(source, target);
  }
  std::unique_ptr<WritableFile> OpenWritten(const std::string& path, WriteMode mode) override {
    if (mode == WriteMode::kRewrite && path == file_) Keep(Change::kRewrittenInPlace);
    return SystemWrapper::OpenWritten(path, mode);
  }
  std::unique_ptr<WritableFile> OpenForOverwriting(const std::string& path,
                                                   uint64_t size) override {
    if (path == file_) Keep(Change::kRewrittenInPlace);
    return SystemWrapper::OpenForOverwriting(path, size);
  }

 private:
  void Keep(Change change) {
    if (kept_) return;
    kept_ = true;
    keep_(change);
  }

  std::string file_;
  std::function<void(Change)> keep_;
  bool kept_ = false;
};

}  // namespace tarnova
