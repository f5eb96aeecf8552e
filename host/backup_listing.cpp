#include "host/backup_listing.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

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
};

// The backups of `file`, newest first, with their stamps.
std::vector<Named> NewestFirst(const std::string& file, const std::vector<std::string>& backups) {
  const size_t base = fs::path(file).filename().string().size() + 1;
  std::vector<Named> named;
  for (auto it = backups.rbegin(); it != backups.rend(); ++it) {
    named.push_back({*it, fs::path(*it).filename().string().substr(base, kStampSize)});
  }
  return named;
}

std::map<std::string, int> CountByStamp(const std::vector<Named>& backups) {
  std::map<std::string, int> counts;
  for (const Named& backup : backups) ++counts[backup.stamp];
  return counts;
}

bool Later(const std::vector<Named>& backups, size_t from, const std::string& stamp) {
  return std::any_of(backups.begin() + static_cast<ptrdiff_t>(from), backups.end(),
                     [&](const Named& backup) { return backup.stamp == stamp; });
}

std::string Digits(const std::string& text) {
  std::string digits;
  for (char c : text) {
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
  const std::vector<Named> d = NewestFirst(device, device_backups);
  const std::vector<Named> c = NewestFirst(collection, collection_backups);
  const std::map<std::string, int> d_counts = CountByStamp(d), c_counts = CountByStamp(c);
  // A stamp pairs only when both files have as many backups of it.
  const auto pairable = [&](const std::string& stamp) {
    const auto in_d = d_counts.find(stamp), in_c = c_counts.find(stamp);
    return in_d != d_counts.end() && in_c != c_counts.end() && in_d->second == in_c->second;
  };
  std::vector<BackupRun> runs;
  size_t i = 0, j = 0;
  while (i < d.size() || j < c.size()) {
    const bool both = i < d.size() && j < c.size();
    if (both && d[i].stamp == c[j].stamp && pairable(d[i].stamp)) {
      runs.push_back({d[i].stamp, d[i].path, c[j].path});
      ++i, ++j;
      continue;
    }
    // One head is a run of its file alone: the one newer than the other's next pair, else the
    // one with the later stamp.
    bool device_alone = j >= c.size();
    if (both) {
      if (pairable(c[j].stamp) && Later(d, i + 1, c[j].stamp)) {
        device_alone = true;
      } else if (pairable(d[i].stamp) && Later(c, j + 1, d[i].stamp)) {
        device_alone = false;
      } else {
        device_alone = d[i].stamp >= c[j].stamp;
      }
    }
    if (device_alone) {
      runs.push_back({d[i].stamp, d[i].path, std::nullopt});
      ++i;
    } else {
      runs.push_back({c[j].stamp, std::nullopt, c[j].path});
      ++j;
    }
  }
  return runs;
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
  if (when.empty()) return 0;
  const std::string digits = Digits(when);
  if (digits == when && digits.size() <= 6) {
    const size_t number = std::stoul(digits);
    if (number >= 1 && number <= runs.size()) return number - 1;
    *problem = "there is no backup " + when + ": 'tarnova-host backups' lists " +
               std::to_string(runs.size()) + ", 1 the newest";
    return std::nullopt;
  }
  if (digits.size() != kStampSize - 1) {
    *problem = "'" + when +
               "' names no backup: give its number in 'tarnova-host backups' or its time, as "
               "YYYYMMDD-HHMMSS";
    return std::nullopt;
  }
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
    out["backup"] = WellFormedUtf8(*backup);
    out["records"] = count.records ? nlohmann::ordered_json(*count.records) : nullptr;
    if (!count.records) out["problem"] = WellFormedUtf8(count.problem);
    return out;
  };
  nlohmann::ordered_json out;
  out["device"] = WellFormedUtf8(device);
  out["collection"] = WellFormedUtf8(collection);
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
  const std::string out =
      json ? BackupRunsJson(*files->system, runs, files->device, files->collection)
           : ListBackupRuns(*files->system, runs, files->device, files->collection);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

}  // namespace tarnova
