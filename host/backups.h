// The copies of the user's files kept before tarnova-host changes them:
// "<file>.YYYYMMDD-HHMMSS.bak" beside the file, the newest few of them.
//
// A file that is about to be replaced by a new one (moved onto its name) is kept as a second
// name of the old file, a hard link: it costs neither time nor room, and the old content stays
// under that name once the new file has taken the file's. A file rewritten in place is copied
// instead, since a link would see the new content. A backup thus has the permissions of the
// file it keeps.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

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

// Keeps `file` (through its links) as a new "<file>.<stamp>.bak" beside it, a link or a copy
// written whole (see above); when that name is taken (two runs in one second)
// "<file>.<stamp>-N.bak". Then removes all but the newest `keep` backups of `file`. Returns
// the backup's path; nullopt when `keep` is 0 or `file` does not exist. Before a rewrite in
// place, an older backup that is still a link to the file (its run stopped before the
// replace) is first made a copy of its own, whatever `keep` says. Throws Error when a backup
// cannot be made, naming it: the caller then changes nothing, as the backup is the user's way
// back.
std::optional<std::string> KeepBackup(System& system, const std::string& file,
                                      const std::string& stamp, int keep,
                                      Change change = Change::kRewrittenInPlace);

// The System that replaces `file` (ReplaceWhole through it): the moment before the new content
// takes the old one's place, `keep` is called with how, so that the backup is taken as late as
// it can be and in the form that change allows. Called at most once.
class BackupBeforeChange : public SystemWrapper {
 public:
  BackupBeforeChange(System* target, const std::string& file, std::function<void(Change)> keep)
      : SystemWrapper(target),
        target_(target),
        file_(target->ResolveLinks(file)),
        keep_(std::move(keep)) {}

  void MoveIntoPlace(const std::string& source, const std::string& target) override {
    if (target == file_) Keep(Change::kReplaced);
    target_->MoveIntoPlace(source, target);
  }
  std::unique_ptr<WritableFile> OpenForRewriting(const std::string& path) override {
    if (path == file_) Keep(Change::kRewrittenInPlace);
    return target_->OpenForRewriting(path);
  }
  std::unique_ptr<WritableFile> OpenForOverwriting(const std::string& path,
                                                   uint64_t size) override {
    if (path == file_) Keep(Change::kRewrittenInPlace);
    return target_->OpenForOverwriting(path, size);
  }

 private:
  void Keep(Change change) {
    if (kept_) return;
    kept_ = true;
    keep_(change);
  }

  System* target_;
  std::string file_;
  std::function<void(Change)> keep_;
  bool kept_ = false;
};

}  // namespace tarnova
