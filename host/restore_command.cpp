#include "host/restore_command.h"

#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "common/settings.h"
#include "host/backup_listing.h"
#include "host/backups.h"
#include "host/collection_refusal.h"
#include "host/command_output.h"
#include "host/file_checks.h"
#include "host/interrupt.h"
#include "host/ipd_file.h"
#include "host/run_lock.h"
#include "host/run_summary.h"
#include "pcdb/collection_check.h"
#include "platform/error.h"
#include "platform/replace_whole.h"
#include "posix/parent_folder.h"

namespace tarnova {
namespace {

// A restore keeps every backup there is: the count is for the syncs to keep to.
constexpr int kKeepEvery = std::numeric_limits<int>::max();

// One file to put back: what it is, its backup, and both as they are now.
struct Restoring {
  bool is_device = false;
  const char* what = "";  // "the device file", "the collection"
  std::string file;
  std::string backup;
  std::string content;  // the backup's
  RecordCount backup_records;
  FileStamp stamp;  // of the current file, which is to be replaced only as it was read
  std::optional<RecordCount> current_records;  // nullopt when there is no file now
  bool unchanged = false;                      // it holds the backup's content already
};

int Refuse(const std::string& problem) {
  Complain(problem);
  return kExitUsage;
}

std::string Resolved(System& system, const std::string& path) {
  try {
    return system.ResolveLinks(path);
  } catch (const Error&) {
    return path;  // a link that cannot be read is taken as the name it is
  }
}

// The files of `run` to put back, as the options pick them; empty with *problem set when the
// run cannot be restored so.
std::vector<Restoring> Pick(const BackupRun& run, size_t number, const RunFiles& files,
                            const RestoreOptions& options, std::string* problem) {
  const std::string name = "backup " + std::to_string(number) + " (" + StampTime(run.stamp) + ")";
  std::vector<Restoring> picked;
  const bool device = !options.only_collection, collection = !options.only_device;
  if (options.only_device && !run.device) {
    *problem = name + " holds no backup of the device file; 'tarnova-host backups' lists them";
  } else if (options.only_collection && !run.collection) {
    *problem = name + " holds no backup of the collection; 'tarnova-host backups' lists them";
  } else if (device && collection && !run.complete()) {
    const bool has_device = run.device.has_value();
    *problem = name + " holds the " + (has_device ? "device file" : "collection") +
               " alone: that run kept no backup of the " +
               (has_device ? "collection" : "device file") +
               " (it did not replace it, or made it new), so nothing matches it. Add " +
               (has_device ? "--only-device" : "--only-collection") +
               " to put back that file alone, or pick another backup from 'tarnova-host backups'";
  }
  if (!problem->empty()) return {};
  const auto add = [&picked](bool is_device, const std::string& file, const std::string& backup) {
    Restoring& r = picked.emplace_back();
    r.is_device = is_device;
    r.what = is_device ? "the device file" : "the collection";
    r.file = file;
    r.backup = backup;
  };
  if (device) add(true, files.device, *run.device);
  if (collection) add(false, files.collection, *run.collection);
  return picked;
}

// Reads the backup and the current file of `r`; *problem set when the backup cannot be used,
// since a sync could not read what it would put back.
void Read(System& system, Restoring& r, std::string* problem) {
  try {
    r.content = system.ReadWholeFile(r.backup);
  } catch (const Error& error) {
    *problem = "the backup " + r.backup + " cannot be read: " + error.description();
    return;
  }
  const bool device = r.is_device;
  if (device) {
    try {
      const IpdFile parsed = ParseIpd(r.content);
      r.backup_records = {std::nullopt, "no " + std::string(ProductName) + " database"};
      for (const IpdDatabase& database : parsed.databases) {
        if (database.name == ProductName) {
          r.backup_records = {static_cast<int64_t>(database.records.size()), ""};
        }
      }
    } catch (const IpdFormatError& error) {
      *problem = "the backup " + r.backup + " is not a whole IPD file (" + error.what() +
                 "); it is left as it is, and nothing was changed";
      return;
    }
  } else {
    const CollectionCheck check = CheckCollection(r.content);
    if (check.refused()) {
      *problem = *CollectionRefusal(check, r.backup) + "; nothing was changed";
      return;
    }
    r.backup_records = {check.record_lines, ""};
  }
  try {
    r.stamp = system.StampOf(r.file);
    if (!r.stamp.exists) return;
    FileStamp read;
    const std::string now = system.ReadWholeFile(r.file, &read);
    r.stamp = read;
    r.unchanged = now == r.content;
    r.current_records = device ? CountDeviceRecords(system, r.file)
                               : RecordCount{CheckCollection(now).record_lines, ""};
  } catch (const Error& error) {
    *problem = r.what + std::string(" ") + r.file + " cannot be read: " + error.description();
    return;
  }
  try {
    // Both files are known to be writable before either is written, so that a read-only one
    // does not leave the other put back alone.
    if (!r.unchanged) system.CheckWritable(r.file);
  } catch (const Error& error) {
    *problem = r.what + std::string(" ") + r.file + " cannot be written: " + error.description() +
               "; nothing was changed";
  }
}

std::string Count(const RecordCount& count) {
  if (!count.records) return count.problem;
  return std::to_string(*count.records) + (*count.records == 1 ? " record" : " records");
}

// What is done, or would be, for each file.
void Say(const std::vector<Restoring>& restoring, size_t number, const BackupRun& run,
         bool dry_run) {
  std::printf("%s backup %zu, made at %s%s:\n", dry_run ? "Would put back" : "Putting back", number,
              StampTime(run.stamp).c_str(), dry_run ? " (a dry run: no file is changed)" : "");
  for (const Restoring& r : restoring) {
    if (r.unchanged) {
      std::printf("  %s %s holds what %s holds already: left as it is\n", r.what, r.file.c_str(),
                  r.backup.c_str());
      continue;
    }
    std::string now = r.current_records ? "; the current file (" + Count(*r.current_records) +
                                              ") is kept as a "
                                              "backup first"
                                        : "; there is no such file now";
    std::printf("  %s %s from %s (%s)%s\n", r.what, r.file.c_str(), r.backup.c_str(),
                Count(r.backup_records).c_str(), now.c_str());
  }
}

// Writes the files, the device file first as a sync does; returns the exit status.
int Write(System& system, const RunFiles& files, std::vector<Restoring>& restoring) {
  // Numbered as a sync's, above the backups of both files, whichever it puts back.
  RunBackups backups(system, BackupStamp(system.CurrentLocalTime()), kKeepEvery,
                     {files.device, files.collection});
  std::vector<const Restoring*> put_back;
  std::string failure;
  {
    // Both files or the first alone, never half of one: a signal waits for the writes.
    const InterruptWatch::Deferred deferred;
    for (Restoring& r : restoring) {
      if (r.unchanged) continue;
      try {
        BackupBeforeChange guarded(&system, r.file,
                                   [&](Change change) { backups.Take(r.file, change); });
        ReplaceWhole(
            guarded, r.file, [&r](WritableFile& out) { out.Append(r.content); },
            r.stamp.exists ? std::optional<FileStamp>(r.stamp) : std::nullopt);
        backups.Replaced(r.file);
        put_back.push_back(&r);
      } catch (const Error& error) {
        failure = r.what + std::string(" ") + r.file +
                  " could not be put back: " + error.description() + " (it is as it was)";
        break;
      }
    }
  }
  for (const std::string& kept : backups.Settle()) {
    std::printf("  backup of the file before: %s\n", kept.c_str());
  }
  if (failure.empty()) {
    std::printf("Put back %zu file(s).\n", put_back.size());
    return 0;
  }
  Complain(failure);
  // Only the device file, written first, can have been put back before a failure.
  for (const Restoring* done : put_back) {
    Complain("put back " + std::string(done->what) + " " + done->file + " all the same" +
             (done->stamp.exists ? "; 'tarnova-host restore 1 --only-device' undoes that" : ""));
  }
  return kExitFailed;
}

}  // namespace

int RunRestoreCommand(const RestoreOptions& options) {
  const InterruptWatch signals;
  std::string problem;
  const std::optional<RunFiles> files = FindRunFiles(options.files, &problem);
  if (!files) return Refuse(problem);
  System& system = *files->system;
  for (const auto& [path, what] : {std::pair{files->device, "the device file"},
                                   std::pair{files->collection, "the collection"}}) {
    if (const std::optional<std::string> not_regular = NotRegular(path, what)) {
      return Refuse(*not_regular);
    }
  }
  const std::string device_folder = ParentFolder(Resolved(system, files->device));
  if (!IsFolder(device_folder)) {
    return Refuse("the folder of the device file does not exist: " + device_folder);
  }
  if (!IsFolder(files->data_folder)) {
    return Refuse("the data folder " + files->data_folder +
                  " does not exist, so there are no backups of its collection; check "
                  "--documents or data_path");
  }
  // The lock of a sync: none runs while the files are put back.
  std::vector<std::string> folders = {device_folder, files->data_folder};
  if (const std::string real = ParentFolder(Resolved(system, files->collection)); IsFolder(real)) {
    folders.push_back(real);
  }
  bool busy = false;
  const std::unique_ptr<RunLock> lock =
      RunLock::Acquire(folders, options.lock_wait, &problem, &busy);
  if (!lock) return Refuse(problem);

  const std::vector<BackupRun> runs = FindBackupRuns(files->device, files->collection);
  const std::optional<size_t> index = SelectRun(runs, options.when, &problem);
  if (!index) return Refuse(problem);
  std::vector<Restoring> restoring = Pick(runs[*index], *index + 1, *files, options, &problem);
  for (Restoring& r : restoring) {
    if (problem.empty()) Read(system, r, &problem);
  }
  if (!problem.empty()) return Refuse(problem);
  Say(restoring, *index + 1, runs[*index], options.dry_run);
  std::fflush(stdout);
  if (options.dry_run) return 0;
  if (InterruptWatch::signal() != 0) {
    Complain("interrupted; nothing was changed");
    return InterruptedExitStatus(InterruptWatch::signal());
  }
  return Write(system, *files, restoring);
}

}  // namespace tarnova
