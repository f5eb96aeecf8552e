// tarnova-host: the desktop host, played on Linux. It creates the extension, calls it as the
// desktop host does, shows its progress and its message boxes on the terminal, and plays the
// handheld from an IPD backup file.
//
// Exit status of a sync: 0 synced or nothing to sync; 1 failed (the add-in's error, or a file
// that could not be written: the device file is then as it was, and the collection keeps its
// marks); 2 a usage error, an input that cannot be read or used, or another sync holding the
// collection or the device, before the add-in is called and with nothing written; 3 skipped at
// one of the run's checks (install type, no collection, companion running, no device database);
// 128 + the signal's number when SIGINT, SIGTERM or SIGHUP ended the run.

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/module_state.h"
#include "common/paths.h"
#include "common/settings.h"
#include "extension/didivi_tarnova.h"
#include "host/backups.h"
#include "host/book_listing.h"
#include "host/collection_refusal.h"
#include "host/command_line.h"
#include "host/console.h"
#include "host/dry_run_system.h"
#include "host/file_roles.h"
#include "host/heap.h"
#include "host/host_system.h"
#include "host/interrupt.h"
#include "host/ipd_device.h"
#include "host/ipd_listing.h"
#include "host/json_lines.h"
#include "host/run_lock.h"
#include "host/run_summary.h"
#include "host/settings.h"
#include "host/standard_streams.h"
#include "platform/error.h"
#include "platform/replace_whole.h"
#include "platform/text.h"
#include "posix/parent_folder.h"
#include "posix/posix_system.h"
#include "posix/reg_file.h"
#include "sync/sync_run.h"

namespace tarnova {
namespace {

struct SyncOptions {
  std::string registry;
  bool registry_given = false;
  std::optional<std::string> documents;
  std::string device;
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
  bool create_device = false;
};

std::string DefaultRegistryPath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string folder;
  if (config != nullptr && *config) {
    folder = config;
  } else {
    const char* home = std::getenv("HOME");
    folder = std::string(home != nullptr ? home : "") + "/.config";
  }
  return folder + "/tarnova-host/registry.reg";
}

void Complain(const std::string& message) {
  std::fprintf(stderr, "tarnova-host: %s\n", message.c_str());
}

std::string Describe(const Error& error) {
  return "(" + std::to_string(error.number()) + ") " + error.description();
}

// What the add-in's failure was. A follow-on failure of its error handler is named after the
// failure it was reporting, never as the cause.
std::string DescribeFailure(const Error& error) {
  if (error.cause() == nullptr) return Describe(error);
  if (error.number() == kBadFileNameOrNumber) {
    return Describe(*error.cause()) + " (before the sync log was open, so no log was written)";
  }
  return Describe(*error.cause()) +
         "; the sync log's line about it could not be written: " + Describe(error);
}

// Everything a sync says: complaints and warnings as they happen, and the summary at its end.
class SyncReport {
 public:
  explicit SyncReport(const SyncOptions& options) : options_(options) {
    summary.dry_run = options.dry_run;
    summary.device = options.device;
  }

  void Say(const std::string& message) {
    summary.messages.push_back(message);
    Complain(message);
  }
  void Warn(const std::string& message) { Say("warning: " + message); }

  // Ends a sync that did not get as far as the add-in.
  int NotRun(const std::string& message) {
    Say(message);
    summary.end = SyncEnd::kNotRun;
    summary.reason = message;
    summary.exit_status = kExitUsage;
    return Finish();
  }

  int Finish() {
    // A failure is said even to --quiet: it is the one thing the user must see.
    const bool failed = summary.end == SyncEnd::kFailed || summary.end == SyncEnd::kInterrupted;
    if (summary.end != SyncEnd::kNotRun && (!options_.quiet || failed)) {
      std::fputs(SummaryText(summary).c_str(), stderr);
    }
    if (options_.json) {
      std::fputs(SummaryJson(summary).c_str(), stdout);
      std::fflush(stdout);
    }
    return summary.exit_status;
  }

  RunSummary summary;

 private:
  const SyncOptions& options_;
};

// The output files named on the command line, opened before the add-in is called.
struct OutputFiles {
  std::unique_ptr<JsonLinesFile> trace;
  std::unique_ptr<JsonLinesFile> boxes;

  // Empty after naming every file whose writes failed.
  std::vector<std::string> Close() {
    std::vector<std::string> problems;
    for (JsonLinesFile* file : {trace.get(), boxes.get()}) {
      if (file != nullptr && !file->Close()) {
        problems.push_back(file->path() + ": could not be written whole");
      }
    }
    return problems;
  }
};

// An input the run reads must be a regular file (or a link to one) when it exists: anything
// else could block the run (a FIFO) or never end (a device). Returns the problem, if any.
std::optional<std::string> NotRegular(const std::string& path, const char* what) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::string(what) + " " + path + " cannot be examined: " + std::strerror(errno);
  }
  if (S_ISREG(info.st_mode)) return std::nullopt;
  return std::string(what) + " " + path + " is not a regular file";
}

bool Exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

bool IsFolder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Whether a new file can be made beside `target`: tried, not guessed (permissions, read-only
// mounts and full disks all show). A dry run, which makes no file, asks the system instead.
std::optional<std::string> CannotCreateBeside(System& system, const std::string& target,
                                              bool dry_run) {
  if (dry_run) {
    if (access(ParentFolder(target).c_str(), W_OK) == 0) return std::nullopt;
    return std::strerror(errno);
  }
  const std::string probe = target + std::string(kTemporaryMarker) + "probe-" +
                            std::to_string(getpid()) + std::string(kTemporarySuffix);
  try {
    // A signal this early ends the program: not before the probe is gone again. Let go
    // unflushed: a file removed at once need not wait for the disk.
    const InterruptWatch::Deferred deferred;
    system.CreateExclusive(probe).reset();
    system.RemoveFile(probe);
    return std::nullopt;
  } catch (const Error& error) {
    return error.description();
  }
}

// A bar that redraws itself needs a terminal that understands a carriage return and the
// erase-line sequence: not a pipe, not TERM=dumb.
bool CanDrawBar() {
  if (isatty(STDERR_FILENO) == 0) return false;
  const char* term = std::getenv("TERM");
  return term != nullptr && *term && std::strcmp(term, "dumb") != 0;
}

// The host's progress dialog, which also ends the run at the next step after a signal.
class CheckedProgress : public HostUtility {
 public:
  explicit CheckedProgress(std::shared_ptr<ConsoleProgress> progress)
      : progress_(std::move(progress)) {}
  void SetProgress(int32_t code, int32_t first, int32_t second) override {
    if (checking) InterruptWatch::Check();
    progress_->SetProgress(code, first, second);
  }
  void SetProgressText(int32_t code, const std::string& text) override {
    if (checking) InterruptWatch::Check();
    progress_->SetProgressText(code, text);
  }
  bool checking = true;

 private:
  std::shared_ptr<ConsoleProgress> progress_;
};

// Which two of the run's files are one, if any: each is written, or read, as one thing only.
std::optional<std::string> SharedFileOfRun(System& posix, const SyncOptions& options,
                                           const std::string& collection, const std::string& log) {
  std::vector<FileRole> roles = {{"the device file", options.device},
                                 {"the collection", collection},
                                 {"the sync log", log},
                                 {"the registry file", options.registry}};
  const std::vector<FileRole> backed_up = {roles[0], roles[1]};
  // "-" is standard output, not a file.
  for (const auto& [path, role] :
       {std::pair{options.log, "the --log file"}, std::pair{options.trace, "the --trace file"},
        std::pair{options.boxes, "the --boxes file"}}) {
    if (path && *path != "-") roles.push_back({role, *path});
  }
  return SharedFile(roles, backed_up, [&posix](const std::string& path) {
    try {
      return posix.ResolveLinks(path);
    } catch (const Error&) {
      return path;  // a link that cannot be read is taken as the name it is
    }
  });
}

int SyncCommand(const SyncOptions& options) {
  // From the start: a signal during the checks must not kill the run half way through one.
  const InterruptWatch signals;
  SyncReport report(options);
  RunSummary& summary = report.summary;
  PosixSystemOptions system_options;
  std::shared_ptr<IpdDevice> device;
  OutputFiles outputs;
  CallTrace trace;
  CallTrace* tracing = options.trace ? &trace : nullptr;
  // Inputs first: a file that cannot be read stops the run before anything is written.
  for (const auto& [path, what] : {std::pair{options.registry, "the registry file"},
                                   std::pair{options.device, "the device file"}}) {
    if (const std::optional<std::string> problem = NotRegular(path, what)) {
      return report.NotRun(*problem);
    }
  }
  // A mistyped name must not become a new, empty handheld that then reads as up to date.
  struct stat device_info {};
  const bool device_existed = stat(options.device.c_str(), &device_info) == 0;
  if (!device_existed && !options.create_device) {
    return report.NotRun("the device file " + options.device +
                         " does not exist; add --create-device for a new handheld");
  }
  // Only the default location may be absent: a file named on the command line is meant to be
  // read, and its absence would otherwise show as a skip for the install type.
  const bool registry_exists = Exists(options.registry);
  if (!registry_exists && options.registry_given) {
    return report.NotRun("the registry file " + options.registry + " does not exist");
  }
  try {
    system_options.registry = RegFile::Load(options.registry);
  } catch (const std::runtime_error& error) {
    return report.NotRun(error.what());
  }
  system_options.documents_folder = options.documents;
  system_options.window_titles = options.windows;
  // Boxes are shown through `show_box`, set once the console exists.
  std::function<void(const std::string&, const std::string&, BoxIcon)> show_box;
  system_options.show_box = [&show_box](const std::string& title, const std::string& text,
                                        BoxIcon icon) {
    if (show_box) show_box(title, text, icon);
  };
  const std::unique_ptr<System> posix_owner = NewPosixSystem(std::move(system_options));
  System& posix = *posix_owner;
  const RunSettings settings =
      ReadRunSettings(posix, options.registry, registry_exists, options.documents);
  if (settings.data_path.found == SettingReading::Found::kValue) {
    for (const std::string& warning : DataPathWarnings(settings.data_path.text)) {
      report.Warn(warning);
    }
  }

  // Where the run will look, found as the run finds it, to check and lock before it starts.
  std::string data_path;
  try {
    data_path = ResolveDataPath(posix);
  } catch (const Error& error) {
    return report.NotRun(error.description() + "; give the documents folder with --documents DIR");
  }
  const std::string collection = data_path + CollectionFileName();
  try {
    // Cut at its NUL, such a name would be another file's.
    CheckPathName(collection);
  } catch (const Error& error) {
    return report.NotRun(error.description() + "; check data_path");
  }
  summary.collection = collection;
  summary.log = data_path + LogFileName();
  const std::string data_folder = ParentFolder(collection);
  const std::string device_target = posix.ResolveLinks(options.device);
  if (const std::optional<std::string> shared =
          SharedFileOfRun(posix, options, collection, summary.log)) {
    return report.NotRun(*shared + " are one file; give each its own");
  }
  if (const std::optional<std::string> problem = NotRegular(collection, "the collection")) {
    return report.NotRun(*problem);
  }
  // The run creates the data folder itself, but only its last level.
  if (!IsFolder(data_folder) && !IsFolder(ParentFolder(data_folder))) {
    return report.NotRun("the folder " + ParentFolder(data_folder) +
                         " does not exist (the data folder " + data_folder +
                         " would be made in it); check --documents or data_path");
  }
  if (!IsFolder(ParentFolder(device_target))) {
    return report.NotRun("the folder of the device file does not exist: " +
                         ParentFolder(device_target));
  }

  // One run at a time, from before the log is opened to after both files are in place.
  std::vector<std::string> locked_folders = {ParentFolder(device_target)};
  locked_folders.push_back(IsFolder(data_folder) ? data_folder : ParentFolder(data_folder));
  // A collection that does not exist yet has no folder of its own to lock: the data folder (or
  // its parent, where the run will make it) is locked already.
  if (const std::string real_folder = ParentFolder(posix.ResolveLinks(collection));
      IsFolder(real_folder)) {
    locked_folders.push_back(real_folder);
  }
  std::string lock_problem;
  bool busy = false;
  const std::unique_ptr<RunLock> lock =
      RunLock::Acquire(locked_folders, options.lock_wait, &lock_problem, &busy);
  if (!lock) return report.NotRun(lock_problem);
  // Read as the add-in reads it, a file that is no collection, or one whose lines end with LF
  // alone, would empty the handheld or fold records into others: refused before anything is
  // written. A missing collection is the run's own skip.
  if (access(collection.c_str(), F_OK) == 0) {
    try {
      if (const std::optional<std::string> refusal = CollectionRefusal(posix, collection)) {
        return report.NotRun(*refusal);
      }
    } catch (const Error& error) {
      return report.NotRun("the collection " + collection +
                           " cannot be read: " + error.description());
    }
  }
  if (!options.dry_run) {
    // Beside the files themselves, and beside the links to them, where their backups are kept.
    int stale = 0;
    for (const std::string& file : std::set<std::string>{
             device_target, options.device, posix.ResolveLinks(collection), collection}) {
      stale += RemoveStaleTemporaries(file);
    }
    if (stale > 0 && !options.quiet) {
      report.Say("removed " + std::to_string(stale) +
                 " temporary file(s) left by an interrupted run");
    }
    // A backup an interrupted run left as a second name of the live file holds nothing the
    // file does not, and would follow its next change in place.
    int linked = 0;
    for (const std::string& file : std::set<std::string>{options.device, collection}) {
      linked += RemoveLinkedBackups(file);
    }
    if (linked > 0 && !options.quiet) {
      report.Say("removed " + std::to_string(linked) +
                 " backup(s) left by an interrupted run that were the live file, not a copy");
    }
  }
  if (const std::optional<std::string> problem =
          CannotCreateBeside(posix, device_target, options.dry_run)) {
    // A file that exists may still be rewritten in place.
    if (access(device_target.c_str(), W_OK) != 0) {
      return report.NotRun("the device file " + options.device + " cannot be written: " + *problem);
    }
  }

  try {
    device = IpdDevice::Load(posix, options.device, tracing);
    if (options.trace) outputs.trace = std::make_unique<JsonLinesFile>(*options.trace);
    if (options.boxes) outputs.boxes = std::make_unique<JsonLinesFile>(*options.boxes);
  } catch (const IpdFileError& error) {
    // Most often another file given by mistake: say what --device takes.
    if (!error.malformed()) return report.NotRun(error.what());
    return report.NotRun(std::string(error.what()) +
                         "; --device takes an IPD backup file of the handheld, or with "
                         "--create-device the name of a new file for a new handheld");
  } catch (const std::runtime_error& error) {
    return report.NotRun(error.what());
  }
  trace.Attach(outputs.trace.get());

  const auto mode = options.quiet  ? ConsoleProgress::Mode::kQuiet
                    : CanDrawBar() ? ConsoleProgress::Mode::kBar
                                   : ConsoleProgress::Mode::kLines;
  auto progress = std::make_shared<ConsoleProgress>(stderr, mode, tracing);
  auto checked_progress = std::make_shared<CheckedProgress>(progress);
  ConsoleBoxes boxes(stderr, progress.get(), outputs.boxes.get());
  show_box = [&boxes](const std::string& title, const std::string& text, BoxIcon icon) {
    boxes.Show(title, text, icon);
  };

  if (InterruptWatch::signal() != 0) {
    summary.end = SyncEnd::kInterrupted;
    summary.reason = "interrupted; nothing was changed";
    summary.exit_status = InterruptedExitStatus(InterruptWatch::signal());
    return report.Finish();
  }
  // A dry run sees the real files and changes none: its log is kept, its writes dropped, and
  // the device is never saved.
  std::optional<DryRunSystem> dry_run;
  System* base = &posix;
  if (options.dry_run) base = &dry_run.emplace(&posix, summary.log);
  RunBackups backups(posix, BackupStamp(posix.CurrentLocalTime()), options.keep_backups);
  // The device file is kept the moment before its new content takes its place.
  const auto keep_device = [&](Change change) { backups.Take(options.device, change); };
  BackupBeforeChange device_files(&posix, options.device, keep_device);
  const auto save_device = [&] {
    if (device->Save(device_files, options.device)) backups.Replaced(options.device);
    summary.written.push_back(options.device);
  };
  HostSystem system(base, collection, [&](Change collection_change) {
    if (options.dry_run) return;
    // Both old files are kept before either is replaced: the collection's now, the device's
    // as it is saved.
    backups.Take(collection, collection_change);
    save_device();
  });
  // The new records go straight to the device's new file as the add-in stores them, made
  // through the add-in's System so that a signal stops the transfer there too.
  std::optional<BackupBeforeChange> streamed_files;
  if (!options.dry_run) {
    device->StreamTo(streamed_files.emplace(&system, options.device, keep_device), options.device);
  }
  system.BeforeCollectionWrite([&] { device->MakeDurableAhead(); });
  struct StopStreaming {
    IpdDevice& device;
    ~StopStreaming() { device.StopStreaming(); }
  } stop_streaming{*device};
  std::optional<RunResult> result;
  std::optional<int> interrupted;
  {
    DIDiviCommon state;
    DIDiviTarnova extension(state, system);
    RunOptions run_options;
    run_options.force_sync = options.rebuild;
    try {
      result = extension.Process(checked_progress, device->Access(), run_options);
    } catch (const Interrupted& stop) {
      interrupted = stop.signal;
    } catch (const std::bad_alloc&) {
      summary.reason = "out of memory";
    } catch (const Error& error) {
      summary.reason = DescribeFailure(error);
      summary.log_written = !(error.cause() != nullptr && error.number() == kBadFileNameOrNumber);
    } catch (const std::exception& error) {
      summary.reason = error.what();
    }
  }
  checked_progress->checking = false;
  progress->Interrupt();

  const bool committed = system.device_committed();
  if (!interrupted && InterruptWatch::signal() != 0 && !committed) {
    interrupted = InterruptWatch::signal();
  }
  if (interrupted) {
    summary.end = SyncEnd::kInterrupted;
    summary.reason = committed ? "interrupted after the device file and the collection were "
                                 "written"
                               : "interrupted; nothing was changed (the device file and the "
                                 "collection are as they were)";
    summary.exit_status = InterruptedExitStatus(*interrupted);
    outputs.Close();
    summary.backups = backups.Settle();
    return report.Finish();
  }

  summary.end = SyncEnd::kFailed;
  summary.exit_status = kExitFailed;
  if (result) {
    summary.forced = result->forced;
    switch (result->outcome) {
      case RunOutcome::kSynced:
        summary.end = SyncEnd::kSynced;
        break;
      case RunOutcome::kNothingToSync:
        summary.end = SyncEnd::kNothingToSync;
        break;
      case RunOutcome::kInstallTypeSkipped:
      case RunOutcome::kNoPcDatabase:
      case RunOutcome::kCompanionRunning:
      case RunOutcome::kNoDeviceDatabase:
        summary.end = SyncEnd::kSkipped;
        summary.reason = SkipReason(result->outcome, settings, collection, options.device);
        break;
      case RunOutcome::kFailed:
        summary.reason = DescribeFailure(*result->failure);
        break;
      case RunOutcome::kLoadAbandoned:
        summary.reason = "the collection could not be loaded: " + DescribeFailure(*result->failure);
        break;
    }
    summary.exit_status = summary.end == SyncEnd::kSkipped ? kExitSkipped
                          : result->succeeded()            ? 0
                                                           : kExitFailed;
  }

  const bool succeeded = result && result->succeeded();
  if (options.dry_run) {
    const std::string& log = dry_run->log();
    if (options.log) {
      try {
        ReplaceWhole(posix, *options.log, [&log](WritableFile& out) { out.Append(log); });
      } catch (const Error& error) {
        report.Say("the log could not be written to " + *options.log + ": " + error.description());
        summary.end = SyncEnd::kFailed;
        summary.exit_status = kExitFailed;
      }
      summary.dry_run_log_file = *options.log;
    } else if (options.json) {
      summary.dry_run_log_lines = CrLfLines(log);
    } else {
      std::fwrite(log.data(), 1, log.size(), stdout);
      std::fflush(stdout);
    }
  } else if (!succeeded) {
    // A backup is the user's copy of the handheld: a failed run writes nothing to it.
    if (!committed && device->changed()) report.Say("the device file was not changed");
  } else if (system.device_failure()) {
    summary.end = SyncEnd::kFailed;
    summary.exit_status = kExitFailed;
    summary.reason = "the device file could not be written: " + *system.device_failure() +
                     "; the collection was not rewritten and keeps its marks for the next run";
  } else if (result->pc_write_failure && !committed && MemoryRanOut()) {
    // A run that ran out of memory changes nothing, rather than write the device file alone
    // with what memory it has left.
    summary.end = SyncEnd::kFailed;
    summary.exit_status = kExitFailed;
    summary.reason =
        "out of memory while the collection was written; nothing was changed (the device file "
        "and the collection are as they were)";
  } else {
    if (!committed && device->changed() && system.CollectionChanged()) {
      // Another program changed the collection during the run: what the device would get no
      // longer answers to the collection's marks, so neither file is written.
      summary.end = SyncEnd::kFailed;
      summary.exit_status = kExitFailed;
      summary.reason = FileChanged(collection).description();
      report.Say("the device file was not changed");
    } else if (!committed && device->changed()) {
      // The collection was not rewritten (nothing to clear, or it could not be): the device
      // alone, which is right either way; a collection that kept its marks sends them again.
      try {
        const InterruptWatch::Deferred deferred;
        save_device();
      } catch (const Error& error) {
        summary.end = SyncEnd::kFailed;
        summary.exit_status = kExitFailed;
        summary.reason = "the device file could not be written: " + error.description();
      }
    }
    if (result->pc_write_failure) {
      summary.end = SyncEnd::kFailed;
      summary.exit_status = kExitFailed;
      summary.reason = "the collection was not rewritten: " + *result->pc_write_failure +
                       "; it keeps its marks, and the next run sends the same changes";
    } else if (committed) {
      summary.written.push_back(collection);
      backups.Replaced(collection);
    }
  }
  // The counts say what reached the files, not what was attempted; a dry run's, what it would do.
  if (result) {
    const auto written = [&summary](const std::string& file) {
      return std::find(summary.written.begin(), summary.written.end(), file) !=
             summary.written.end();
    };
    if (options.dry_run || written(options.device)) summary.records_sent = result->records_sent;
    if (options.dry_run || written(collection)) {
      summary.deleted_from_pc = result->deleted_from_pc;
      summary.marks_cleared = result->marks_cleared;
    }
    summary.device_created = !device_existed && written(options.device);
  }
  for (const std::string& problem : outputs.Close()) {
    report.Say(problem);
    if (summary.end != SyncEnd::kFailed) summary.reason = problem;
    summary.end = SyncEnd::kFailed;
    summary.exit_status = kExitFailed;
  }
  if (InterruptWatch::signal() != 0) {
    summary.exit_status = InterruptedExitStatus(InterruptWatch::signal());
  }
  summary.backups = backups.Settle();
  return report.Finish();
}

// A System for the entry points that need no registry, windows or folders.
int RunStandAlone(const std::optional<std::string>& boxes_path, bool configure) {
  OutputFiles outputs;
  try {
    if (boxes_path) outputs.boxes = std::make_unique<JsonLinesFile>(*boxes_path);
  } catch (const std::runtime_error& error) {
    Complain(error.what());
    return kExitUsage;
  }
  ConsoleBoxes boxes(stderr, nullptr, outputs.boxes.get());
  PosixSystemOptions system_options;
  system_options.show_box = [&boxes](const std::string& title, const std::string& text,
                                     BoxIcon icon) { boxes.Show(title, text, icon); };
  const std::unique_ptr<System> system_owner = NewPosixSystem(std::move(system_options));
  System& system = *system_owner;
  DIDiviCommon state;
  DIDiviTarnova extension(state, system);
  try {
    if (configure) {
      extension.Configure(std::make_shared<ConsoleProgress>(stderr, ConsoleProgress::Mode::kQuiet),
                          0);
    } else {
      std::string info;
      extension.GetExtensionInfo(info);
      std::printf("%s\n", info.c_str());
    }
  } catch (const Error& error) {
    Complain("the add-in failed: (" + std::to_string(error.number()) + ") " + error.description());
    return kExitFailed;
  }
  const std::vector<std::string> problems = outputs.Close();
  for (const std::string& problem : problems) Complain(problem);
  return problems.empty() ? 0 : kExitFailed;
}

int RunDevice(const std::string& path, const std::optional<BookFormat>& books) {
  try {
    const std::unique_ptr<System> files = NewPosixSystem({});
    const std::optional<IpdFile> file = ReadIpdFile(*files, path);
    if (!file) {
      Complain(path + ": no such file");
      return kExitUsage;
    }
    if (!books) {
      std::fputs(ListIpd(*file).c_str(), stdout);
      return 0;
    }
    const auto product = std::find_if(file->databases.begin(), file->databases.end(),
                                      [](const IpdDatabase& db) { return db.name == ProductName; });
    if (product == file->databases.end()) {
      Complain(path + ": the handheld has no " + std::string(ProductName) + " database");
      return kExitFailed;
    }
    const std::string listing = ListBooks(*product, *books);
    std::fwrite(listing.data(), 1, listing.size(), stdout);
  } catch (const IpdFileError& error) {
    Complain(error.what());
    return kExitUsage;
  }
  return 0;
}

// The settings a sync would read, with their sources.
int RunInfoSettings(const std::string& registry, bool registry_given,
                    const std::optional<std::string>& documents) {
  if (const std::optional<std::string> problem = NotRegular(registry, "the registry file")) {
    Complain(*problem);
    return kExitUsage;
  }
  const bool exists = Exists(registry);
  if (!exists && registry_given) {
    Complain("the registry file " + registry + " does not exist");
    return kExitUsage;
  }
  PosixSystemOptions system_options;
  try {
    system_options.registry = RegFile::Load(registry);
  } catch (const std::runtime_error& error) {
    Complain(error.what());
    return kExitUsage;
  }
  system_options.documents_folder = documents;
  const std::unique_ptr<System> posix = NewPosixSystem(std::move(system_options));
  std::fputs(FormatSettings(ReadRunSettings(*posix, registry, exists, documents)).c_str(), stdout);
  return 0;
}

const std::vector<std::string> kCommands = {"sync", "info", "configure", "device"};

// A command line that cannot be used: for --json, a script still gets its one object.
int UsageError(const std::string& message, bool json) {
  if (json) {
    RunSummary summary;
    summary.end = SyncEnd::kNotRun;
    summary.exit_status = kExitUsage;
    summary.reason = message;
    summary.messages.push_back(message);
    std::fputs(SummaryJson(summary).c_str(), stdout);
  }
  return kExitUsage;
}

constexpr const char* kExitStatusHelp =
    "Exit status of sync: 0 synced or nothing to sync; 1 failed; 2 a usage error, an input that "
    "cannot be used, or another sync running (nothing written); 3 skipped at one of the run's "
    "checks (install type, no collection, companion running, no device database); 128 + N when "
    "signal N ended it.";

int Main(int argc, char** argv) {
  const bool json = std::any_of(argv + 1, argv + argc,
                                [](const char* arg) { return std::strcmp(arg, "--json") == 0; });
  // A mistyped command would otherwise be reported as an argument nobody expected.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.empty() || arg[0] == '-') continue;
    if (std::find(kCommands.begin(), kCommands.end(), arg) == kCommands.end()) {
      Complain(UnknownCommandMessage(arg, kCommands));
      std::fprintf(stderr, "Run 'tarnova-host --help' for the commands.\n");
      return UsageError(UnknownCommandMessage(arg, kCommands), json);
    }
    break;
  }

  CLI::App app{"tarnova-host: the desktop host on Linux, with an IPD backup file as the handheld",
               "tarnova-host"};
  app.set_version_flag("-V,--version", std::string("tarnova-host ") + DllVersion);
  app.require_subcommand(1);
  app.failure_message([](const CLI::App* /*failed*/, const CLI::Error& error) {
    return "tarnova-host: " + std::string(error.what()) +
           "\nRun 'tarnova-host --help' or 'tarnova-host COMMAND --help' for more information.\n";
  });

  SyncOptions sync;
  sync.registry = DefaultRegistryPath();
  CLI::App* sync_command = app.add_subcommand("sync", "run one sync, as the desktop host does");
  sync_command->footer(kExitStatusHelp);
  CLI::Option* registry_option =
      sync_command
          ->add_option("--registry", sync.registry,
                       "the .reg file that stands in for the current user's registry; it must "
                       "exist when given (only the default may be absent)")
          ->type_name("FILE")
          ->capture_default_str();
  sync_command
      ->add_option("--documents", sync.documents,
                   "the documents folder (default $XDG_DOCUMENTS_DIR, else XDG_DOCUMENTS_DIR "
                   "in $XDG_CONFIG_HOME/user-dirs.dirs, else $HOME/Documents)")
      ->type_name("DIR");
  sync_command
      ->add_option("--device", sync.device,
                   "the handheld, an IPD backup file (required); it must exist, unless "
                   "--create-device")
      ->type_name("FILE")
      ->required();
  sync_command->add_flag("--create-device", sync.create_device,
                         "when the device file does not exist, make it: a new handheld with an "
                         "empty Tarnova database (an existing file is used as it is)");
  double lock_wait_seconds = 5;
  sync_command
      ->add_option("--wait", lock_wait_seconds,
                   "how long to wait for another sync of the same collection or device to "
                   "finish before giving up")
      ->type_name("SECONDS")
      ->check(CLI::Range(0.0, 3600.0))
      ->capture_default_str();
  sync_command
      ->add_option("--window", sync.windows,
                   "the title of a window open on the desktop (repeatable)")
      ->type_name("TITLE")
      ->allow_extra_args(false);
  sync_command
      ->add_option("--trace", sync.trace,
                   "append each call the add-in makes on a host object to FILE ('-': standard "
                   "output), as JSON lines")
      ->type_name("FILE");
  sync_command
      ->add_option("--boxes", sync.boxes,
                   "append each message box to FILE ('-': standard output), as JSON lines")
      ->type_name("FILE");
  sync_command->add_flag("-q,--quiet", sync.quiet,
                         "show no progress, and no summary unless the run failed (warnings and "
                         "message boxes still show)");
  sync_command->add_flag("--json", sync.json,
                         "print the summary as one JSON object on standard output");
  sync_command->add_flag("--rebuild", sync.rebuild,
                         "send the whole collection even when the handheld seems up to date "
                         "(the sync log says the sync was forced)");
  CLI::Option* dry_run_flag = sync_command->add_flag(
      "-n,--dry-run", sync.dry_run,
      "run every check and the load, say what a sync would do, and change no file: the log "
      "that would be written goes to standard output (or --log FILE)");
  sync_command
      ->add_option("--log", sync.log, "with --dry-run: write the log that would be written to FILE")
      ->type_name("FILE")
      ->needs(dry_run_flag);
  sync_command
      ->add_option("--keep-backups", sync.keep_backups,
                   "how many backups of the device file and of the collection to keep, as "
                   "FILE.YYYYMMDD-HHMMSS.N.bak beside each, made before it is replaced (0: none)")
      ->type_name("N")
      ->check(CLI::Range(0, 1000))
      ->capture_default_str();

  CLI::App* info_command = app.add_subcommand(
      "info",
      "print the extension description; with --registry, --documents or --settings, the settings "
      "a sync would read instead: each value, its type and where it came from");
  std::string info_registry = DefaultRegistryPath();
  CLI::Option* info_registry_option =
      info_command->add_option("--registry", info_registry, "the .reg file, as for sync")
          ->type_name("FILE");
  std::optional<std::string> info_documents;
  CLI::Option* info_documents_option =
      info_command->add_option("--documents", info_documents, "the documents folder, as for sync")
          ->type_name("DIR");
  bool info_settings = false;
  info_command->add_flag("--settings", info_settings,
                         "show the settings, from the default registry file unless --registry");

  std::optional<std::string> configure_boxes;
  CLI::App* configure_command = app.add_subcommand("configure", "show the configuration box");
  configure_command
      ->add_option("--boxes", configure_boxes, "append the message box to FILE, as a JSON line")
      ->type_name("FILE");

  std::string device_file;
  CLI::App* device_command =
      app.add_subcommand("device", "list the databases and records of an IPD file");
  device_command->add_option("FILE", device_file, "the IPD file")->required();
  bool books = false;
  CLI::Option* books_flag = device_command->add_flag(
      "--books", books, "list the Tarnova records as books, by column name, not field number");
  std::string book_format = "table";
  device_command
      ->add_option("--format", book_format,
                   "with --books: table (key, title, authors, category), or csv or json "
                   "(every column)")
      ->check(CLI::IsMember({"table", "csv", "json"}))
      ->needs(books_flag)
      ->capture_default_str();

  // Set last, so that the other commands do not take it over.
  app.footer(kExitStatusHelp);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return UsageError(e.what(), json);
  }

  if (sync_command->parsed()) {
    sync.registry_given = registry_option->count() > 0;
    sync.lock_wait = std::chrono::milliseconds(static_cast<int64_t>(lock_wait_seconds * 1000));
    // Standard output carries one thing at a time, or a script could not read it.
    int stdout_users = (sync.json ? 1 : 0) + (sync.trace == "-" ? 1 : 0) +
                       (sync.boxes == "-" ? 1 : 0) + (sync.dry_run && !sync.log && !sync.json);
    if (stdout_users > 1) {
      const std::string message =
          "only one of --json, --trace -, --boxes - and a dry run's log may use standard output";
      Complain(message);
      return UsageError(message, sync.json);
    }
    return SyncCommand(sync);
  }
  if (device_command->parsed()) {
    std::optional<BookFormat> format;
    if (books) {
      format = book_format == "csv"    ? BookFormat::kCsv
               : book_format == "json" ? BookFormat::kJson
                                       : BookFormat::kTable;
    }
    return RunDevice(device_file, format);
  }
  if (info_command->parsed() &&
      (info_settings || info_registry_option->count() > 0 || info_documents_option->count() > 0)) {
    return RunInfoSettings(info_registry, info_registry_option->count() > 0, info_documents);
  }
  return RunStandAlone(configure_boxes, configure_command->parsed());
}

}  // namespace
}  // namespace tarnova

int main(int argc, char** argv) {
  // First of all: a run started with descriptor 2 closed would give it to the first file it
  // opened, and write its progress into that file.
  if (!tarnova::OpenClosedStandardStreams()) return tarnova::kExitUsage;
  tarnova::IgnoreBrokenPipes();
  tarnova::PrepareHeap();
  tarnova::IgnoreFileSizeSignal();
  tarnova::NoteMemoryRunningOut();
  try {
    return tarnova::Main(argc, argv);
  } catch (const std::bad_alloc&) {
    // Where even the summary found no memory: the files are as the clean-up on the way out
    // left them.
    std::fputs("tarnova-host: failed: out of memory\n", stderr);
    return tarnova::kExitFailed;
  }
}
