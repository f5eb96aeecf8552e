/*
 * Lists the backups of two files as runs, picks one run from what a user typed, and prints the
 * runs as text or JSON. File names are the only source for pairing: each is split into stamp and
 * number, device and collection backups that agree on both are joined, and the result is sorted
 * newest first. That order is a contract, since the number printed for a run is its index plus one
 * and the selection turns it back into an index. The backups themselves are opened only when a
 * listing is rendered, to count their records.
 */
#include "host/backup_listing.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <tuple>
#include <utility>

#include "common/settings.h"
#include "host/backups.h"
#include "host/command_output.h"
#include "host/ipd_file.h"
#include "host/json_lines.h"
#include "host/run_summary.h"
#include "pcdb/collection_check.h"
#include "platform/error.h"

namespace tarnova {
namespace {

namespace fs = std::filesystem;

constexpr size_t kStampSize = 15;  // YYYYMMDD-HHMMSS

struct Named {
  std::string path;
  std::string stamp;
  std::optional<uint64_t> number;
  size_t rank = 0;  // among the backups of its file, oldest first
};

// Cuts the stamp out by position, so each path must already be named as a backup of `file`; a name
// shorter than the base and its dot would make substr throw. With base "a.ipd",
// "a.ipd.20240102-030405.7.bak" gives substr(6, 15), "20240102-030405", and number 7. The index
// serves as rank, which means something only if the list comes oldest first.
std::vector<Named> Parse(const std::string& file, const std::vector<std::string>& backups) {
  const std::string base = fs::path(file).filename().string();
  std::vector<Named> named;
  for (size_t i = 0; i < backups.size(); ++i) {
    const std::string name = fs::path(backups[i]).filename().string();
    named.push_back(
        {backups[i], name.substr(base.size() + 1, kStampSize), BackupNumber(name, base), i});
  }
  return named;
}

// Where a run stands: by its number, then (for names of the earlier form) by its stamp, then by
// its place among its file's backups.
auto SortKey(const Named& backup) {
  // Tuples compare from the left, so false in the first place puts every unnumbered backup below
  // every numbered one. Unnumbered ones then tie at 0, which leaves the stamp to decide.
  return std::tuple(backup.number.has_value(), backup.number.value_or(0), backup.stamp,
                    backup.rank);
}
using RunKey = decltype(SortKey(std::declval<const Named&>()));

std::string Digits(const std::string& text) {
  std::string digits;
  for (char c : text) {
    // The cast matters: isdigit is undefined for a negative char, which a byte of UTF-8 text can
    // be.
    if (std::isdigit(static_cast<unsigned char>(c)) != 0) digits.push_back(c);
  }
  return digits;
}

std::string Records(const RecordCount& count) {
  if (!count.records) return count.problem;
  return std::to_string(*count.records) + (*count.records == 1 ? " record" : " records");
}

}  // namespace

std::vector<BackupRun> PairBackupRuns(const std::string& device,
                                      const std::vector<std::string>& device_backups,
                                      const std::string& collection,
                                      const std::vector<std::string>& collection_backups) {
  const std::vector<Named> d = Parse(device, device_backups);
  const std::vector<Named> c = Parse(collection, collection_backups);
  std::vector<std::pair<RunKey, BackupRun>> runs;
  std::vector<bool> paired(c.size(), false);
  for (const Named& backup : d) {
    BackupRun run{backup.stamp, backup.path, std::nullopt};
    // Without the test of `backup.number`, two empty numbers would compare equal, and unnumbered
    // backups of one second would be paired.
    for (size_t j = 0; j < c.size() && backup.number; ++j) {
      if (!paired[j] && c[j].number == backup.number && c[j].stamp == backup.stamp) {
        run.collection = c[j].path;
        // A collection backup belongs to one run at most; the flag also tells the loop below which
        // ones are left over.
        paired[j] = true;
        break;
      }
    }
    runs.emplace_back(SortKey(backup), std::move(run));
  }
  for (size_t j = 0; j < c.size(); ++j) {
    if (!paired[j])
      runs.emplace_back(SortKey(c[j]), BackupRun{c[j].stamp, std::nullopt, c[j].path});
  }
  // Compares the keys alone. Equal keys can occur, as with unnumbered backups of the same stamp
  // and rank from both lists; the stable sort then keeps the device file's run ahead of the
  // collection's.
  std::stable_sort(runs.begin(), runs.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<BackupRun> newest_first;
  for (auto& [key, run] : runs) newest_first.push_back(std::move(run));
  return newest_first;
}

std::vector<BackupRun> FindBackupRuns(const std::string& device, const std::string& collection) {
  // Named as the file is: "./" is not shown before the backups of a bare name.
  const auto backups = [](const std::string& file) {
    std::vector<std::string> paths = ListBackups(file);
    if (!fs::path(file).has_parent_path()) {
      for (std::string& path : paths) path = fs::path(path).filename().string();
    }
    return paths;
  };
  return PairBackupRuns(device, backups(device), collection, backups(collection));
}

std::string StampTime(const std::string& stamp) {
  // Text of any other length is returned as it is, so the fixed offsets below stay in range.
  // "20240102-030405" becomes "2024-01-02 03:04:05"; offset 9 steps over the dash.
  if (stamp.size() != kStampSize) return stamp;
  return stamp.substr(0, 4) + "-" + stamp.substr(4, 2) + "-" + stamp.substr(6, 2) + " " +
         stamp.substr(9, 2) + ":" + stamp.substr(11, 2) + ":" + stamp.substr(13, 2);
}

std::optional<size_t> SelectRun(const std::vector<BackupRun>& runs, const std::string& when,
                                std::string* problem) {
  if (runs.empty()) {
    *problem = "there are no backups to restore; a sync makes them";
    return std::nullopt;
  }
  // Index 0 is the newest run, and it exists because the empty list has been turned away above.
  if (when.empty()) return 0;
  const std::string digits = Digits(when);
  // Digits alone, six at most, are a listing number; the limit keeps stoul from overflowing and a
  // 14-digit time from being taken for one. With three runs, "2" gives index 1, while "0" and "4"
  // are refused.
  if (digits == when && digits.size() <= 6) {
    const size_t number = std::stoul(digits);
    if (number >= 1 && number <= runs.size()) return number - 1;
    *problem = "there is no backup " + when + ": 'tarnova-host backups' lists " +
               std::to_string(runs.size()) + ", 1 the newest";
    return std::nullopt;
  }
  // A time has 14 digits once its separators are dropped: "2024-01-02 03:04:05" and
  // "20240102-030405" both reduce to 20240102030405.
  if (digits.size() != kStampSize - 1) {
    *problem = "'" + when +
               "' names no backup: give its number in 'tarnova-host backups' or its time, as "
               "YYYYMMDD-HHMMSS";
    return std::nullopt;
  }
  // Collects every match instead of stopping at the first, because runs within one second share a
  // stamp; such a tie is reported, not guessed at.
  std::vector<size_t> found;
  for (size_t i = 0; i < runs.size(); ++i) {
    if (Digits(runs[i].stamp) == digits) found.push_back(i);
  }
  if (found.size() == 1) return found[0];
  *problem = found.empty()
                 ? "no backups were made at " + when + "; 'tarnova-host backups' lists them"
                 : std::to_string(found.size()) + " runs made backups at " + when +
                       "; give the number of one in 'tarnova-host backups'";
  return std::nullopt;
}

RecordCount CountDeviceRecords(System& system, const std::string& path) {
  try {
    const std::optional<IpdFile> file = ReadIpdFile(system, path);
    if (!file) return {std::nullopt, "no longer there"};
    for (const IpdDatabase& database : file->databases) {
      // A database without records counts as 0, which is a result and not a problem.
      if (database.name == ProductName) return {static_cast<int64_t>(database.records.size()), ""};
    }
    return {std::nullopt, "no " + std::string(ProductName) + " database"};
  } catch (const IpdFileError& error) {
    return {std::nullopt, std::string("unreadable: ") + error.what()};
  }
}

RecordCount CountCollectionRecords(System& system, const std::string& path) {
  try {
    const CollectionCheck check = CheckCollection(system.ReadWholeFile(path));
    if (!check.is_collection()) return {std::nullopt, "not a collection"};
    return {check.record_lines, ""};
  } catch (const Error& error) {
    // The failure becomes the text shown in place of the count, so an unreadable collection backup
    // does not end the listing of the others.
    return {std::nullopt, "unreadable: " + error.description()};
  }
}

std::string ListBackupRuns(System& system, const std::vector<BackupRun>& runs,
                           const std::string& device, const std::string& collection) {
  if (runs.empty()) {
    return "There are no backups of the device file " + device + " or of the collection " +
           collection + " yet: a sync makes them.\n";
  }
  std::string out = "Backups of the device file " + device + " and of the collection " +
                    collection + ", newest first:\n";
  for (size_t i = 0; i < runs.size(); ++i) {
    const BackupRun& run = runs[i];
    // The number shown here is the one SelectRun takes, so both must work on the same order of
    // runs.
    out += "\n" + std::to_string(i + 1) + "  " + StampTime(run.stamp);
    if (!run.complete())
      out += run.device ? "  (the device file alone)" : "  (the collection alone)";
    out += "\n   device file  ";
    out += run.device ? *run.device + "  (" + Records(CountDeviceRecords(system, *run.device)) + ")"
                      : "no backup";
    out += "\n   collection   ";
    out += run.collection ? *run.collection + "  (" +
                                Records(CountCollectionRecords(system, *run.collection)) + ")"
                          : "no backup";
    out += "\n";
  }
  out +=
      "\nEach holds the files as they were before that run. 'tarnova-host restore N' (with the "
      "same --registry, --documents and --device) puts run N's back, keeping the current files "
      "as a backup; --dry-run shows what it would do.\n";
  return out;
}

std::string BackupRunsJson(System& system, const std::vector<BackupRun>& runs,
                           const std::string& device, const std::string& collection) {
  const auto file = [&system](const std::optional<std::string>& backup, bool is_device) {
    if (!backup) return nlohmann::ordered_json(nullptr);
    const RecordCount count =
        is_device ? CountDeviceRecords(system, *backup) : CountCollectionRecords(system, *backup);
    nlohmann::ordered_json out;
    // Paths may hold any bytes, and dump() throws by default on a string that is not valid UTF-8.
    out["backup"] = WellFormedUtf8(*backup);
    // "records" is present even when the count failed, as null; "problem" is added only then.
    out["records"] = count.records ? nlohmann::ordered_json(*count.records) : nullptr;
    if (!count.records) out["problem"] = WellFormedUtf8(count.problem);
    return out;
  };
  nlohmann::ordered_json out;
  out["device"] = WellFormedUtf8(device);
  out["collection"] = WellFormedUtf8(collection);
  // Set as an array at once, so that no runs at all gives [] and not null.
  out["runs"] = nlohmann::ordered_json::array();
  for (size_t i = 0; i < runs.size(); ++i) {
    nlohmann::ordered_json run;
    run["number"] = i + 1;
    run["stamp"] = runs[i].stamp;
    run["time"] = StampTime(runs[i].stamp);
    run["complete"] = runs[i].complete();
    run["device"] = file(runs[i].device, true);
    run["collection"] = file(runs[i].collection, false);
    out["runs"].push_back(std::move(run));
  }
  return out.dump(2) + "\n";
}

int RunBackupsCommand(const RunFileOptions& options, bool json) {
  std::string problem;
  const std::optional<RunFiles> files = FindRunFiles(options, &problem);
  if (!files) {
    Complain(problem);
    return kExitUsage;
  }
  const std::vector<BackupRun> runs = FindBackupRuns(files->device, files->collection);
  // The whole text is built before any of it is written, so an exception while counting leaves no
  // partial output.
  const std::string out =
      json ? BackupRunsJson(*files->system, runs, files->device, files->collection)
           : ListBackupRuns(*files->system, runs, files->device, files->collection);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

}  // namespace tarnova
