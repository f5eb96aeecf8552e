// The copies of the user's files kept before tarnova-host changes them:
// "<file>.YYYYMMDD-HHMMSS.bak" beside the file, the newest few of them.
#pragma once

#include <optional>
#include <string>

#include "platform/system.h"

namespace tarnova {

inline constexpr int kDefaultBackupsKept = 5;

// The stamp of a backup's name for `time`: "YYYYMMDD-HHMMSS".
std::string BackupStamp(const LocalTime& time);

// Copies `file` (through its links) to a new "<file>.<stamp>.bak" beside it, written whole;
// when that name is taken (two runs in one second) "<file>.<stamp>-N.bak". Then removes all but
// the newest `keep` backups of `file`. Returns the copy's path; nullopt when `keep` is 0 or
// `file` does not exist. Throws Error when the copy cannot be made, naming it: the caller then
// changes nothing, as the copy is the user's way back.
std::optional<std::string> KeepBackup(System& system, const std::string& file,
                                      const std::string& stamp, int keep);

}  // namespace tarnova
