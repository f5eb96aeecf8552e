// `tarnova-host restore [WHEN]`: puts back the device file and the collection as one run's
// backups hold them (see backup_listing.h for how a run's pair is found), under the lock a
// sync takes. Each current file is kept first as a backup, through the sync's backup code, so
// that a restore is undone as a sync is; it is written whole, as a sync writes it. A restore
// removes no backup: the one it puts back, and every other, stay for the next sync to prune.
//
// A run with one backup only (it replaced one of the files) is not restored as a pair: the
// other file's state before that run is not kept anywhere, and pairing the one backup with the
// current other file could give a handheld that does not answer to the collection's marks.
// --only-device or --only-collection puts back the one file, and may pick one of a pair too.
#pragma once

#include <chrono>
#include <string>

#include "host/run_files.h"

namespace tarnova {

struct RestoreOptions {
  RunFileOptions files;
  std::string when;  // as SelectRun takes it; empty for the newest
  std::chrono::milliseconds lock_wait{5000};
  bool dry_run = false;
  bool only_device = false;
  bool only_collection = false;
};

// Runs the restore and returns its exit status: 0 put back (or, with --dry-run, what would be
// said); 1 a file could not be written (what was put back and what was not is said); 2 a usage
// error, a backup that cannot be used, or a sync holding the files, with nothing written. Says
// what it does on standard output, its complaints on standard error.
int RunRestoreCommand(const RestoreOptions& options);

}  // namespace tarnova
