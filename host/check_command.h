// tarnova-host's check command: what a sync with the same options would find, found by the
// sync's own checks and by a dry run of the add-in, with every problem of the collection and of
// the device file that can be told beforehand. It writes nothing: no lock, no log, no backup.
#pragma once

#include <optional>
#include <string>

#include "host/sync_command.h"
#include "platform/error.h"
#include "platform/system.h"

namespace tarnova {

// The check command's options, as the sync takes them.
struct CheckOptions : RunFileOptions {
  bool json = false;
};

// Runs the check and returns its exit status: 0 a sync would work (sync, or find nothing to
// sync); 1 it would fail or not run; 3 it would skip at one of the run's checks. The report goes
// to standard output (one JSON object for --json). Throws std::bad_alloc only.
int RunCheckCommand(const CheckOptions& options);

// For a sync that failed with `failure`: when it is a device field refusing a value too large,
// the record that holds it, read from the collection at `path` through `system`, as "it is line
// 7 of the collection, REC_ID 17, key \"...\": its Desc is 70,000 bytes long". Nullopt for any
// other failure, or when the collection no longer holds such a value.
std::optional<std::string> NameFieldTooLarge(System& system, const std::string& path,
                                             const Error& failure);

// For a sync refused at a fault that the check lists whole, how to see them all: "Run
// tarnova-host check --registry R --documents D --device F to see every problem", with the
// sync's own options.
std::string SeeEveryProblem(const SyncOptions& sync);

}  // namespace tarnova
