// The backups of the device file and of the collection, told as the runs that took them, for
// `tarnova-host backups` to list and `tarnova-host restore` to pick from.
//
// A run names the backups it takes of both files with one stamp, its start, and one number,
// above those of every backup of either file (see RunBackups). A device file's backup and a
// collection's of the same stamp and number are thus one run's pair, even of two runs within one
// second; the numbers order the runs, whatever the clock said. A backup alone is of a run that
// replaced one of the files only (or one whose other backup was removed). Names of the earlier
// form, without a number, are never paired: which run made them cannot be told for certain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/run_files.h"
#include "platform/system.h"

namespace tarnova {

struct BackupRun {
  std::string stamp;                      // "YYYYMMDD-HHMMSS", local time
  std::optional<std::string> device;      // the backup of the device file it took
  std::optional<std::string> collection;  // the backup of the collection it took
  bool complete() const { return device && collection; }
};

// The runs of the backups `device_backups` of `device` and `collection_backups` of
// `collection`, each list oldest first as ListBackups gives it; newest run first, by number
// (those of the earlier form oldest, by stamp).
std::vector<BackupRun> PairBackupRuns(const std::string& device,
                                      const std::vector<std::string>& device_backups,
                                      const std::string& collection,
                                      const std::vector<std::string>& collection_backups);

// The runs of the backups beside `device` and `collection`, newest first.
std::vector<BackupRun> FindBackupRuns(const std::string& device, const std::string& collection);

// "YYYY-MM-DD HH:MM:SS" for a stamp.
std::string StampTime(const std::string& stamp);

// The index in `runs` of the run `when` names: empty for the newest, its number in the listing
// (1 the newest), or its stamp, as "YYYYMMDD-HHMMSS" or the listing's time (other separators or
// none may be used). Returns nullopt with *problem set when it names none, or more than one.
std::optional<size_t> SelectRun(const std::vector<BackupRun>& runs, const std::string& when,
                                std::string* problem);

// How many records a file holds, or why it cannot be told.
struct RecordCount {
  std::optional<int64_t> records;
  std::string problem;  // when records is empty
};

// The records of the product's database in the IPD file at `path`.
RecordCount CountDeviceRecords(System& system, const std::string& path);
// The record lines of the collection at `path`.
RecordCount CountCollectionRecords(System& system, const std::string& path);

// The listing for a user: each run by its number, time, files and their record counts, and how
// to put one back; `device` and `collection` are the live files.
std::string ListBackupRuns(System& system, const std::vector<BackupRun>& runs,
                           const std::string& device, const std::string& collection);
// The same as one JSON object: "device", "collection" and "runs", each run with "number",
// "stamp", "time", "complete" and "device" and "collection" as {"backup", "records"} (with
// "problem" when the records cannot be counted) or null.
std::string BackupRunsJson(System& system, const std::vector<BackupRun>& runs,
                           const std::string& device, const std::string& collection);

// `tarnova-host backups`: lists the backups of the files a sync with `options` would use, as
// text or with `json` as BackupRunsJson, on standard output. Returns 0, or 2 when the files
// cannot be found (said on standard error).
int RunBackupsCommand(const RunFileOptions& options, bool json);

}  // namespace tarnova
