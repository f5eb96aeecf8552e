// The account of one sync that tarnova-host gives at its end: lines on stderr for a person, or
// one JSON object on stdout for a script.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnova {

// How a sync ended, as its exit status says it.
enum class SyncEnd {
  kSynced,         // 0
  kNothingToSync,  // 0
  kSkipped,        // 3: a check of the run stopped it
  kFailed,         // 1
  kNotRun,         // 2: stopped before the add-in ran (usage, inputs, busy), nothing written
  kInterrupted,    // 128 + the signal
};

inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitSkipped = 3;

struct RunSummary {
  SyncEnd end = SyncEnd::kFailed;
  std::string reason;  // why, for a skip, a failure, a run not made or an interruption
  int exit_status = kExitFailed;
  bool dry_run = false;
  bool forced = false;  // synced only because --rebuild asked
  // What reached the files: the records in the device file written, and the records deleted
  // and marks cleared in the collection rewritten (0 when that file was not); for a dry run,
  // what a sync would do.
  int32_t records_sent = 0;
  int32_t deleted_from_pc = 0;
  int32_t marks_cleared = 0;
  // What the decision compared, as the run's log gave it: the handheld's records when the run
  // looked, and the collection's records as loaded (those marked deleted included); nothing
  // when the run did not get that far.
  std::optional<int32_t> device_records;
  std::optional<int32_t> collection_records;
  std::string log;          // where the sync log is (or, in a dry run, would be)
  bool log_written = true;  // false when the run failed before it could open its log
  std::string device;
  bool device_created = false;  // the device file did not exist, and the run made it
  std::string collection;
  std::vector<std::string> written;   // the files the run replaced
  std::vector<std::string> backups;   // the copies of the old files kept before that
  std::vector<std::string> messages;  // every warning and complaint shown during the run
  // A dry run's log: the file it went to (--log), else nullopt (it went to stdout, or into the
  // JSON object).
  std::optional<std::string> dry_run_log_file;
  std::vector<std::string> dry_run_log_lines;  // for --json
};

// "synced", "nothing to sync", "skipped", "failed", "not run" or "interrupted".
const char* SyncEndName(SyncEnd end);

// The summary for stderr: lines each beginning "tarnova-host: ".
std::string SummaryText(const RunSummary& summary);

// The summary as one JSON object and a line end. Bytes that are not UTF-8 (in paths, say) are
// given as the characters of their numbers, as `device --books` does.
std::string SummaryJson(const RunSummary& summary);

}  // namespace tarnova
