#include "host/sync_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <set>
#include <utility>

#include "common/module_state.h"
#include "common/paths.h"
#include "extension/didivi_tarnova.h"
#include "host/check_command.h"
#include "host/checked_progress.h"
#include "host/collection_refusal.h"
#include "host/command_output.h"
#include "host/console.h"
#include "host/data_folder_check.h"
#include "host/decision_watch.h"
#include "host/dry_run_system.h"
#include "host/file_checks.h"
#include "host/file_roles.h"
#include "host/heap.h"
#include "host/host_system.h"
#include "host/interrupt.h"
#include "host/ipd_device.h"
#include "host/json_lines.h"
#include "host/run_lock.h"
#include "host/settings.h"
#include "host/sync_report.h"
#include "platform/error.h"
#include "platform/replace_whole.h"
#include "platform/text.h"
#include "posix/parent_folder.h"
#include "posix/posix_system.h"
#include "posix/reg_file.h"
#include "sync/sync_run.h"

namespace tarnova {
namespace {

// Ends the device's streaming of new records however the run ends, once it has begun.
struct StopStreaming {
  IpdDevice* device = nullptr;
  StopStreaming() = default;
  StopStreaming(const StopStreaming&) = delete;
  StopStreaming& operator=(const StopStreaming&) = delete;
  ~StopStreaming() {
    if (device != nullptr) device->StopStreaming();
  }
};

using ShowBox = std::function<void(const std::string&, const std::string&, BoxIcon)>;

// What the checks found, what the add-in runs through and what it did, handed from one phase of
// the command to the next. The parts are let go in the reverse of their order here: the Systems
// before the files and the lock they stand on.
struct SyncPlan {
  // The inputs, checked.
  bool device_existed = false;
  bool registry_exists = false;
  std::shared_ptr<IpdDevice> device;
  OutputFiles outputs;
  CallTrace trace;
  CallTrace* tracing = nullptr;  // &trace for --trace
  // The POSIX System's boxes are shown through `show_box`, set once the console exists.
  ShowBox show_box;
  std::unique_ptr<System> posix;
  RunSettings settings;
  std::string collection;
  std::string data_folder;
  std::string device_target;  // the device file, its links followed
  std::unique_ptr<RunLock> lock;
  // The console, and the Systems the add-in runs through.
  std::shared_ptr<ConsoleProgress> progress;
  std::shared_ptr<CheckedProgress> checked_progress;
  std::optional<ConsoleBoxes> boxes;
  std::optional<DryRunSystem> dry_run;
  std::optional<DecisionWatch> decision;
  std::optional<RunBackups> backups;
  std::optional<BackupBeforeChange> device_files;
  std::optional<HostSystem> system;
  std::optional<BackupBeforeChange> streamed_files;
  StopStreaming stop_streaming;
  // What the run did.
  std::optional<RunResult> result;
  std::optional<int> interrupted;  // the signal that ended it
  bool committed = false;          // the device file and then the collection are in place
};

// The sync command, phase by phase. A phase that ends the command returns its exit status.
class SyncCommand {
 public:
  explicit SyncCommand(const SyncOptions& options) : options_(options), report_(options) {}
  SyncCommand(const SyncCommand&) = delete;
  SyncCommand& operator=(const SyncCommand&) = delete;

  int Run();

 private:
  std::optional<int> CheckInputs(SyncPlan& plan);
  std::optional<int> FindRunFiles(SyncPlan& plan);
  std::optional<int> LockAndCheckCollection(SyncPlan& plan);
  void RemoveLeftovers(const SyncPlan& plan);
  std::optional<int> OpenDeviceAndOutputs(SyncPlan& plan);
  void OpenConsole(SyncPlan& plan);
  void BuildSystems(SyncPlan& plan);
  void RunExtension(SyncPlan& plan);
  int FinishInterrupted(SyncPlan& plan);
  void RecordOutcome(const SyncPlan& plan);
  void WriteDryRunLog(const SyncPlan& plan);
  void WriteFiles(SyncPlan& plan);
  void SaveDevice(SyncPlan& plan);
  int Finish(SyncPlan& plan);
  void Fail(const std::string& reason);

  std::optional<std::string> SharedFileOfRun(System& posix, const std::string& collection,
                                             const std::string& log) const;

  const SyncOptions& options_;
  // From the start: a signal during the checks must not kill the run half way through one.
  const InterruptWatch signals_;
  SyncReport report_;
  RunSummary& summary_ = report_.summary;
};

int SyncCommand::Run() {
  SyncPlan plan;
  if (const std::optional<int> status = CheckInputs(plan)) return *status;
  if (const std::optional<int> status = FindRunFiles(plan)) return *status;
  if (const std::optional<int> status = LockAndCheckCollection(plan)) return *status;
  if (!options_.dry_run) RemoveLeftovers(plan);
  if (const std::optional<int> status = OpenDeviceAndOutputs(plan)) return *status;
  OpenConsole(plan);
  if (InterruptWatch::signal() != 0) {
    summary_.end = SyncEnd::kInterrupted;
    summary_.reason = "interrupted; nothing was changed";
    summary_.exit_status = InterruptedExitStatus(InterruptWatch::signal());
    return report_.Finish();
  }
  BuildSystems(plan);
  RunExtension(plan);
  if (plan.interrupted) return FinishInterrupted(plan);
  RecordOutcome(plan);
  if (options_.dry_run) {
    WriteDryRunLog(plan);
  } else {
    WriteFiles(plan);
  }
  return Finish(plan);
}

// The files the run reads, and the settings it will find in them.
std::optional<int> SyncCommand::CheckInputs(SyncPlan& plan) {
  // Inputs first: a file that cannot be read stops the run before anything is written.
  for (const auto& [path, what] : {std::pair{options_.registry, "the registry file"},
                                   std::pair{options_.device, "the device file"}}) {
    if (const std::optional<std::string> problem = NotRegular(path, what)) {
      return report_.NotRun(*problem);
    }
  }
  // A mistyped name must not become a new, empty handheld that then reads as up to date.
  struct stat device_info {};
  plan.device_existed = stat(options_.device.c_str(), &device_info) == 0;
  if (!plan.device_existed && !options_.create_device) {
    return report_.NotRun("the device file " + options_.device +
                          " does not exist; add --create-device for a new handheld");
  }
  // Only the default location may be absent: a file named on the command line is meant to be
  // read, and its absence would otherwise show as a skip for the install type.
  plan.registry_exists = Exists(options_.registry);
  if (!plan.registry_exists && options_.registry_given) {
    return report_.NotRun("the registry file " + options_.registry + " does not exist");
  }
  PosixSystemOptions system_options;
  try {
    system_options.registry = RegFile::Load(options_.registry);
  } catch (const std::runtime_error& error) {
    return report_.NotRun(error.what());
  }
  system_options.documents_folder = options_.documents;
  system_options.window_titles = options_.windows;
  system_options.show_box = [&plan](const std::string& title, const std::string& text,
                                    BoxIcon icon) {
    if (plan.show_box) plan.show_box(title, text, icon);
  };
  plan.posix = NewPosixSystem(std::move(system_options));
  plan.settings =
      ReadRunSettings(*plan.posix, options_.registry, plan.registry_exists, options_.documents);
  if (plan.settings.data_path.found == SettingReading::Found::kValue) {
    for (const std::string& warning : DataPathWarnings(plan.settings.data_path.text)) {
      report_.Warn(warning);
    }
  }
  return std::nullopt;
}

// Where the run will look, found as the run finds it, to check and lock before it starts.
std::optional<int> SyncCommand::FindRunFiles(SyncPlan& plan) {
  std::string data_path;
  try {
    data_path = ResolveDataPath(*plan.posix);
  } catch (const Error& error) {
    const char* home = std::getenv("HOME");
    const std::string set_home =
        home == nullptr || !*home ? ": HOME is not set; set HOME, or" : ";";
    return report_.NotRun(error.description() + set_home +
                          " give the documents folder with --documents DIR");
  }
  plan.collection = data_path + CollectionFileName();
  try {
    // Cut at its NUL, such a name would be another file's.
    CheckPathName(plan.collection);
  } catch (const Error& error) {
    return report_.NotRun(error.description() + "; check data_path");
  }
  summary_.collection = plan.collection;
  summary_.log = data_path + LogFileName();
  plan.data_folder = ParentFolder(plan.collection);
  if (const std::optional<std::string> stray =
          StrayDataFolderRefusal(*plan.posix, plan.settings, data_path)) {
    return report_.NotRun(*stray);
  }
  plan.device_target = plan.posix->ResolveLinks(options_.device);
  if (const std::optional<std::string> shared =
          SharedFileOfRun(*plan.posix, plan.collection, summary_.log)) {
    return report_.NotRun(*shared + " are one file; give each its own");
  }
  if (const std::optional<std::string> problem = NotRegular(plan.collection, "the collection")) {
    return report_.NotRun(*problem);
  }
  // The run creates the data folder itself, but only its last level.
  if (!IsFolder(plan.data_folder) && !IsFolder(ParentFolder(plan.data_folder))) {
    return report_.NotRun("the folder " + ParentFolder(plan.data_folder) +
                          " does not exist (the data folder " + plan.data_folder +
                          " would be made in it); check --documents or data_path");
  }
  if (!IsFolder(ParentFolder(plan.device_target))) {
    return report_.NotRun("the folder of the device file does not exist: " +
                          ParentFolder(plan.device_target));
  }
  return std::nullopt;
}

std::optional<int> SyncCommand::LockAndCheckCollection(SyncPlan& plan) {
  // One run at a time, from before the log is opened to after both files are in place.
  std::vector<std::string> locked_folders = {ParentFolder(plan.device_target)};
  locked_folders.push_back(IsFolder(plan.data_folder) ? plan.data_folder
                                                      : ParentFolder(plan.data_folder));
  // A collection that does not exist yet has no folder of its own to lock: the data folder (or
  // its parent, where the run will make it) is locked already.
  if (const std::string real_folder = ParentFolder(plan.posix->ResolveLinks(plan.collection));
      IsFolder(real_folder)) {
    locked_folders.push_back(real_folder);
  }
  std::string lock_problem;
  bool busy = false;
  plan.lock = RunLock::Acquire(locked_folders, options_.lock_wait, &lock_problem, &busy);
  if (!plan.lock) return report_.NotRun(lock_problem);
  // Read as the add-in reads it, a file that is no collection, or one whose lines end with LF
  // alone, would empty the handheld or fold records into others: refused before anything is
  // written. A missing collection is the run's own skip.
  if (access(plan.collection.c_str(), F_OK) == 0) {
    try {
      if (const std::optional<std::string> refusal =
              CollectionRefusal(*plan.posix, plan.collection)) {
        return report_.NotRun(*refusal + ". " + SeeEveryProblem(options_));
      }
    } catch (const Error& error) {
      return report_.NotRun("the collection " + plan.collection +
                            " cannot be read: " + ReasonWithout(error, plan.collection));
    }
  }
  return std::nullopt;
}

// What an interrupted run left beside the files it was to replace.
void SyncCommand::RemoveLeftovers(const SyncPlan& plan) {
  // Beside the files themselves, and beside the links to them, where their backups are kept.
  int stale = 0;
  for (const std::string& file :
       std::set<std::string>{plan.device_target, options_.device,
                             plan.posix->ResolveLinks(plan.collection), plan.collection}) {
    stale += RemoveStaleTemporaries(file);
  }
  if (stale > 0 && !options_.quiet) {
    report_.Say("removed " + std::to_string(stale) +
                " temporary file(s) left by an interrupted run");
  }
  // A backup an interrupted run left as a second name of the live file holds nothing the
  // file does not, and would follow its next change in place.
  int linked = 0;
  for (const std::string& file : std::set<std::string>{options_.device, plan.collection}) {
    linked += RemoveLinkedBackups(file);
  }
  if (linked > 0 && !options_.quiet) {
    report_.Say("removed " + std::to_string(linked) +
                " backup(s) left by an interrupted run that were the live file, not a copy");
  }
}

std::optional<int> SyncCommand::OpenDeviceAndOutputs(SyncPlan& plan) {
  if (const std::optional<std::string> problem = CannotCreateBeside(
          *plan.posix, plan.device_target,
          options_.dry_run ? CreationProbe::kAskTheSystem : CreationProbe::kCreate)) {
    // A file that exists may still be rewritten in place.
    if (access(plan.device_target.c_str(), W_OK) != 0) {
      return report_.NotRun("the device file " + options_.device +
                            " cannot be written: " + *problem);
    }
  }
  if (options_.trace) plan.tracing = &plan.trace;
  try {
    plan.device = IpdDevice::Load(*plan.posix, options_.device, plan.tracing);
    if (options_.trace) plan.outputs.trace = std::make_unique<JsonLinesFile>(*options_.trace);
    if (options_.boxes) plan.outputs.boxes = std::make_unique<JsonLinesFile>(*options_.boxes);
  } catch (const IpdFileError& error) {
    // Most often another file given by mistake: say what --device takes.
    if (!error.malformed()) return report_.NotRun(error.what());
    return report_.NotRun(std::string(error.what()) +
                          "; --device takes an IPD backup file of the handheld, or with "
                          "--create-device the name of a new file for a new handheld");
  } catch (const std::runtime_error& error) {
    return report_.NotRun(error.what());
  }
  plan.trace.Attach(plan.outputs.trace.get());
  return std::nullopt;
}

void SyncCommand::OpenConsole(SyncPlan& plan) {
  const ConsoleProgress::Mode mode =
      ProgressModeFor(options_.quiet ? Quietness::kQuiet : Quietness::kShowProgress);
  plan.progress = std::make_shared<ConsoleProgress>(stderr, mode, plan.tracing);
  plan.checked_progress = std::make_shared<CheckedProgress>(plan.progress);
  ConsoleBoxes& boxes = plan.boxes.emplace(stderr, plan.progress.get(), plan.outputs.boxes.get());
  plan.show_box = [&boxes](const std::string& title, const std::string& text, BoxIcon icon) {
    boxes.Show(title, text, icon);
  };
}

// The Systems the add-in runs through: the dry run's over the POSIX one, the backups, and the
// host's, which commits the device file before the collection.
void SyncCommand::BuildSystems(SyncPlan& plan) {
  // A dry run sees the real files and changes none: its log is kept, its writes dropped, and
  // the device is never saved.
  System* base = plan.posix.get();
  if (options_.dry_run) base = &plan.dry_run.emplace(plan.posix.get(), summary_.log);
  base = &plan.decision.emplace(base, summary_.log,
                                SayChecks(options_.verbose ? plan.progress.get() : nullptr));
  RunBackups& backups = plan.backups.emplace(
      *plan.posix, BackupStamp(plan.posix->CurrentLocalTime()), options_.keep_backups,
      std::vector<std::string>{options_.device, plan.collection});
  // The device file is kept the moment before its new content takes its place.
  const auto keep_device = [this, &backups](Change change) {
    backups.Take(options_.device, change);
  };
  plan.device_files.emplace(plan.posix.get(), options_.device, keep_device);
  HostSystem& system =
      plan.system.emplace(base, plan.collection, [this, &plan](Change collection_change) {
        if (options_.dry_run) return;
        // Both old files are kept before either is replaced: the collection's now, the
        // device's as it is saved.
        plan.backups->Take(plan.collection, collection_change);
        SaveDevice(plan);
      });
  // The new records go straight to the device's new file as the add-in stores them, made
  // through the add-in's System so that a signal stops the transfer there too.
  if (!options_.dry_run) {
    plan.device->StreamTo(plan.streamed_files.emplace(&system, options_.device, keep_device),
                          options_.device);
  }
  system.BeforeCollectionWrite([&plan] { plan.device->MakeDurableAhead(); });
  plan.stop_streaming.device = plan.device.get();
}

void SyncCommand::RunExtension(SyncPlan& plan) {
  {
    DIDiviCommon state;
    DIDiviTarnova extension(state, *plan.system);
    RunOptions run_options;
    run_options.force_sync = options_.rebuild;
    try {
      plan.result = extension.Process(plan.checked_progress, plan.device->Access(), run_options);
    } catch (const Interrupted& stop) {
      plan.interrupted = stop.signal;
    } catch (const std::bad_alloc&) {
      summary_.reason = "out of memory";
    } catch (const Error& error) {
      summary_.reason = DescribeFailure(error);
      summary_.log_written = !(error.cause() != nullptr && error.number() == kBadFileNameOrNumber);
    } catch (const std::exception& error) {
      summary_.reason = error.what();
    }
  }
  plan.checked_progress->checking = false;
  plan.progress->Interrupt();

  plan.committed = plan.system->device_committed();
  if (!plan.interrupted && InterruptWatch::signal() != 0 && !plan.committed) {
    plan.interrupted = InterruptWatch::signal();
  }
}

int SyncCommand::FinishInterrupted(SyncPlan& plan) {
  summary_.end = SyncEnd::kInterrupted;
  summary_.reason = plan.committed ? "interrupted after the device file and the collection were "
                                     "written"
                                   : "interrupted; nothing was changed (the device file and the "
                                     "collection are as they were)";
  summary_.exit_status = InterruptedExitStatus(*plan.interrupted);
  plan.outputs.Close();
  summary_.backups = plan.backups->Settle();
  return report_.Finish();
}

// How the add-in's run ended, before the files are written.
void SyncCommand::RecordOutcome(const SyncPlan& plan) {
  summary_.end = SyncEnd::kFailed;
  summary_.exit_status = kExitFailed;
  summary_.device_records = plan.decision->counts().device;
  summary_.collection_records = plan.decision->counts().collection;
  if (!plan.result) return;
  const RunResult& result = *plan.result;
  summary_.forced = result.forced;
  switch (result.outcome) {
    case RunOutcome::kSynced:
      summary_.end = SyncEnd::kSynced;
      break;
    case RunOutcome::kNothingToSync:
      summary_.end = SyncEnd::kNothingToSync;
      break;
    case RunOutcome::kInstallTypeSkipped:
    case RunOutcome::kNoPcDatabase:
    case RunOutcome::kCompanionRunning:
    case RunOutcome::kNoDeviceDatabase:
      summary_.end = SyncEnd::kSkipped;
      summary_.reason = SkipReason(result.outcome, plan.settings, plan.collection, options_.device);
      break;
    case RunOutcome::kFailed:
      summary_.reason = DescribeFailure(*result.failure);
      if (const std::optional<std::string> record =
              NameFieldTooLarge(*plan.posix, plan.collection, *result.failure)) {
        summary_.reason += "; " + *record + ". " + SeeEveryProblem(options_);
      }
      break;
    case RunOutcome::kLoadAbandoned:
      summary_.reason = "the collection could not be loaded: " + DescribeFailure(*result.failure);
      break;
  }
  summary_.exit_status = summary_.end == SyncEnd::kSkipped ? kExitSkipped
                         : result.succeeded()              ? 0
                                                           : kExitFailed;
}

void SyncCommand::WriteDryRunLog(const SyncPlan& plan) {
  const std::string& log = plan.dry_run->log();
  if (options_.log) {
    try {
      ReplaceWhole(*plan.posix, *options_.log, [&log](WritableFile& out) { out.Append(log); });
    } catch (const Error& error) {
      report_.Say("the log could not be written to " + *options_.log + ": " + error.description());
      summary_.end = SyncEnd::kFailed;
      summary_.exit_status = kExitFailed;
    }
    summary_.dry_run_log_file = *options_.log;
  } else if (options_.json) {
    summary_.dry_run_log_lines = CrLfLines(log);
  } else {
    std::fwrite(log.data(), 1, log.size(), stdout);
    std::fflush(stdout);
  }
}

// What is left to write once the add-in is done: the device file alone, when the collection was
// not rewritten; and what the summary says was written.
void SyncCommand::WriteFiles(SyncPlan& plan) {
  IpdDevice& device = *plan.device;
  HostSystem& system = *plan.system;
  const bool device_pending = !plan.committed && device.changed();
  if (!plan.result || !plan.result->succeeded()) {
    // A backup is the user's copy of the handheld: a failed run writes nothing to it.
    if (device_pending) report_.Say("the device file was not changed");
    return;
  }
  const RunResult& result = *plan.result;
  if (system.device_failure()) {
    Fail("the device file could not be written: " + *system.device_failure() +
         "; the collection was not rewritten and keeps its marks for the next run");
    return;
  }
  if (result.pc_write_failure && !plan.committed && MemoryRanOut()) {
    // A run that ran out of memory changes nothing, rather than write the device file alone
    // with what memory it has left.
    Fail(
        "out of memory while the collection was written; nothing was changed (the device file "
        "and the collection are as they were)");
    return;
  }
  if (device_pending && system.CollectionChanged()) {
    // Another program changed the collection during the run: what the device would get no
    // longer answers to the collection's marks, so neither file is written.
    Fail(FileChanged(plan.collection).description());
    report_.Say("the device file was not changed");
  } else if (device_pending) {
    // The collection was not rewritten (nothing to clear, or it could not be): the device
    // alone, which is right either way; a collection that kept its marks sends them again.
    try {
      const InterruptWatch::Deferred deferred;
      SaveDevice(plan);
    } catch (const Error& error) {
      Fail("the device file could not be written: " + error.description());
    }
  }
  if (result.pc_write_failure) {
    Fail("the collection was not rewritten: " + *result.pc_write_failure +
         "; it keeps its marks, and the next run sends the same changes");
  } else if (plan.committed) {
    summary_.written.push_back(plan.collection);
    plan.backups->Replaced(plan.collection);
  }
}

void SyncCommand::SaveDevice(SyncPlan& plan) {
  if (plan.device->Save(*plan.device_files, options_.device)) {
    plan.backups->Replaced(options_.device);
  }
  summary_.written.push_back(options_.device);
}

// The counts, the output files' troubles and the backups, then the summary.
int SyncCommand::Finish(SyncPlan& plan) {
  // The counts say what reached the files, not what was attempted; a dry run's, what it would
  // do.
  if (plan.result) {
    const auto written = [this](const std::string& file) {
      return std::find(summary_.written.begin(), summary_.written.end(), file) !=
             summary_.written.end();
    };
    if (options_.dry_run || written(options_.device)) {
      summary_.records_sent = plan.result->records_sent;
    }
    if (options_.dry_run || written(plan.collection)) {
      summary_.deleted_from_pc = plan.result->deleted_from_pc;
      summary_.marks_cleared = plan.result->marks_cleared;
    }
    summary_.device_created = !plan.device_existed && written(options_.device);
  }
  for (const std::string& problem : plan.outputs.Close()) {
    report_.Say(problem);
    if (summary_.end != SyncEnd::kFailed) summary_.reason = problem;
    summary_.end = SyncEnd::kFailed;
    summary_.exit_status = kExitFailed;
  }
  if (InterruptWatch::signal() != 0) {
    summary_.exit_status = InterruptedExitStatus(InterruptWatch::signal());
  }
  summary_.backups = plan.backups->Settle();
  return report_.Finish();
}

void SyncCommand::Fail(const std::string& reason) {
  summary_.end = SyncEnd::kFailed;
  summary_.exit_status = kExitFailed;
  summary_.reason = reason;
}

// Which two of the run's files are one, if any: each is written, or read, as one thing only.
std::optional<std::string> SyncCommand::SharedFileOfRun(System& posix,
                                                        const std::string& collection,
                                                        const std::string& log) const {
  std::vector<FileRole> roles = {{"the device file", options_.device},
                                 {"the collection", collection},
                                 {"the sync log", log},
                                 {"the registry file", options_.registry}};
  const std::vector<FileRole> backed_up = {roles[0], roles[1]};
  // "-" is standard output, not a file.
  for (const auto& [path, role] :
       {std::pair{options_.log, "the --log file"}, std::pair{options_.trace, "the --trace file"},
        std::pair{options_.boxes, "the --boxes file"}}) {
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

}  // namespace

int RunSyncCommand(const SyncOptions& options) { return SyncCommand(options).Run(); }

}  // namespace tarnova
