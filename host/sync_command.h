// tarnova-host's sync command: one run of the add-in's sync, as the desktop host runs it, with
// the handheld played from an IPD backup file. The checks come first and write nothing; then
// the add-in runs through the Systems that keep backups, commit the device file before the
// collection and drop a dry run's writes; what it did is said last, as a summary.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "host/backups.h"
#include "host/run_files.h"

namespace tarnova {

// The sync command's options, as the command line gives them: the run's files, then the rest.
struct SyncOptions : RunFileOptions {
  std::chrono::milliseconds lock_wait{5000};
  std::vector<std::string> windows;
  std::optional<std::string> trace;
  std::optional<std::string> boxes;
  std::optional<std::string> log;
  int keep_backups = kDefaultBackupsKept;
  bool quiet = false;
  bool json = false;
  bool dry_run = false;
  bool rebuild = false;
  bool verbose = false;  // each check of the decision on standard error, as the run makes it
  bool create_device = false;
};

// Runs one sync and returns its exit status: 0 synced or nothing to sync; 1 failed; 2 an input
// that cannot be used or another sync running, with nothing written; 3 skipped at one of the
// run's checks; 128 + N when signal N ended it. Says on standard error (and for --json on
// standard output) what happened. Throws std::bad_alloc only where even the summary found no
// memory.
int RunSyncCommand(const SyncOptions& options);

}  // namespace tarnova
