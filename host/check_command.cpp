/*
 * Works out what a sync with the same options would do and prints it as one report. Run takes a
 * CheckCommand through the settings, the collection and the device file, and then a dry run if no
 * problem was found. The steps share report_, and the later ones rely on members that the earlier
 * ones fill, so their order matters. DryRun needs posix_, which is set by then because
 * ReadSettings either sets it or adds a problem. The two free functions at the end serve a sync
 * that was refused or failed: they name the oversized record and spell out the check command to
 * run.
 */
#include "host/check_command.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <new>
#include <utility>

#include "common/module_state.h"
#include "common/paths.h"
#include "extension/didivi_tarnova.h"
#include "host/check_report.h"
#include "host/collection_findings.h"
#include "host/collection_refusal.h"
#include "host/console.h"
#include "host/dry_run_system.h"
#include "host/file_checks.h"
#include "host/file_roles.h"
#include "host/ipd_device.h"
#include "host/settings.h"
#include "host/sync_report.h"
#include "platform/error.h"
#include "posix/parent_folder.h"
#include "posix/posix_system.h"
#include "posix/reg_file.h"

namespace tarnova {

namespace {

using Severity = CheckFinding::Severity;

// The check, step by step. Each step adds what it finds; a step after a problem that a sync
// would stop at runs only where it can still tell the user something.
class CheckCommand {
 public:
  // The two paths are copied in at once, so the report names them even when the first step fails.
  explicit CheckCommand(const CheckOptions& options) : options_(options) {
    report_.registry = options.registry;
    report_.device = options.device;
  }

  int Run();

 private:
  bool ReadSettings();
  bool FindRunFiles();
  void InspectCollection();
  void ReadDevice();
  void DryRun();
  void AddOversized(bool sync_fails_at_them);

  // One call is enough to keep the dry run from starting, and the first call also sets the
  // report's reason. The finding carries no line number.
  void Problem(const char* subject, const char* kind, std::string message) {
    report_.Add({Severity::kProblem, subject, kind, std::move(message), std::nullopt});
  }

  // A reference, not a copy: the caller's options must outlive this object.
  const CheckOptions& options_;
  CheckReport report_;
  // Null until ReadSettings has loaded the registry file. ReadDevice allows for that;
  // FindRunFiles, InspectCollection and DryRun do not.
  std::unique_ptr<System> posix_;
  RunSettings settings_;
  std::string log_;
  // Stays empty when the collection is missing, unreadable or never reached; AddOversized then
  // adds nothing.
  std::optional<CollectionFindings> collection_;
};

// InspectCollection needs the path that FindRunFiles stores, so a failure in either earlier step
// skips it. ReadDevice runs regardless, so a user with a bad registry file still hears about a bad
// device file in the same report.
int CheckCommand::Run() {
  if (ReadSettings() && FindRunFiles()) InspectCollection();
  ReadDevice();
  if (!report_.has_problem()) {
    DryRun();
  } else {
    // The reason is already there, set by the first problem added. No dry run has shown a sync
    // failing at the oversized values, so they go in as warnings.
    report_.verdict = CheckReport::Verdict::kFail;
    AddOversized(false);
  }
  const std::string out = options_.json ? CheckJson(report_) : CheckText(report_);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  return report_.exit_status();
}

// The registry file and the settings in it, read as the sync reads them.
bool CheckCommand::ReadSettings() {
  if (const std::optional<std::string> problem =
          NotRegular(options_.registry, "the registry file")) {
    Problem("settings", "registry", *problem);
    return false;
  }
  const bool exists = Exists(options_.registry);
  // A missing registry file is a problem only when the user named it. Otherwise the check goes on,
  // and ReadRunSettings is told through `exists` that there was no file.
  if (!exists && options_.registry_given) {
    Problem("settings", "registry", "the registry file " + options_.registry + " does not exist");
    return false;
  }
  PosixSystemOptions system_options;
  try {
    system_options.registry = RegFile::Load(options_.registry);
  } catch (const std::runtime_error& error) {
    Problem("settings", "registry", error.what());
    return false;
  }
  system_options.documents_folder = options_.documents;
  posix_ = NewPosixSystem(std::move(system_options));
  settings_ = ReadRunSettings(*posix_, options_.registry, exists, options_.documents);
  // These are warnings, so they do not keep the dry run from starting.
  if (settings_.data_path.found == SettingReading::Found::kValue) {
    for (std::string& warning : DataPathWarnings(settings_.data_path.text)) {
      report_.Add({Severity::kWarning, "settings", "data_path", std::move(warning), std::nullopt});
    }
  }
  return true;
}

// The collection and the log where the run finds them, checked as the sync checks them.
bool CheckCommand::FindRunFiles() {
  std::string data_path;
  try {
    data_path = ResolveDataPath(*posix_);
  } catch (const Error& error) {
    Problem("settings", "data_folder",
            error.description() + "; give the documents folder with --documents DIR");
    return false;
  }
  // The names are joined with no separator between them, so data_path has to end with its own.
  const std::string collection = data_path + CollectionFileName();
  try {
    CheckPathName(collection);
  } catch (const Error& error) {
    Problem("settings", "data_folder", error.description() + "; check data_path");
    return false;
  }
  // Stored only once the path has passed its check; while it is empty, the text report leaves the
  // collection's line out.
  report_.collection = collection;
  log_ = data_path + LogFileName();
  // A path whose links cannot be resolved is compared as it was given, so the comparison below
  // still takes place.
  const auto resolve = [this](const std::string& path) {
    try {
      return posix_->ResolveLinks(path);
    } catch (const Error&) {
      return path;
    }
  };
  // The device file and the collection are picked out below by position, as roles[0] and roles[1],
  // so keep them first when adding a role.
  const std::vector<FileRole> roles = {{"the device file", options_.device},
                                       {"the collection", collection},
                                       {"the sync log", log_},
                                       {"the registry file", options_.registry}};
  if (const std::optional<std::string> shared = SharedFile(roles, {roles[0], roles[1]}, resolve)) {
    Problem("settings", "shared_file", *shared + " are one file; give each its own");
    return false;
  }
  if (const std::optional<std::string> problem = NotRegular(collection, "the collection")) {
    Problem("collection", "not_regular", *problem);
    return false;
  }
  const std::string data_folder = ParentFolder(collection);
  // A missing data folder is accepted while its parent exists, since it would be made there. With
  // D/Data missing, the check passes if D is a folder and reports D if it is not.
  if (!IsFolder(data_folder) && !IsFolder(ParentFolder(data_folder))) {
    Problem("settings", "data_folder",
            "the folder " + ParentFolder(data_folder) + " does not exist (the data folder " +
                data_folder + " would be made in it); check --documents or data_path");
    return false;
  }
  return true;
}

void CheckCommand::ReadDevice() {
  if (const std::optional<std::string> problem = NotRegular(options_.device, "the device file")) {
    Problem("device", "not_regular", *problem);
    return;
  }
  std::optional<IpdFile> device_file;
  try {
    // Read through a System of its own where the settings could not be read.
    const std::unique_ptr<System> files = posix_ ? nullptr : NewPosixSystem({});
    // The records' fields stay in the file: only the databases are listed.
    std::vector<IpdPlace> places;
    device_file = ReadIpdFile(posix_ ? *posix_ : *files, options_.device, &places);
  } catch (const IpdFileError& error) {
    Problem("device", error.malformed() ? "malformed" : "unreadable",
            std::string(error.what()) + (error.malformed() ? "; it does not read whole" : ""));
    return;
  }
  // An absent file comes back as nullopt, while one that cannot be read or is malformed arrives as
  // an exception above.
  if (!device_file) {
    Problem("device", "missing",
            "the device file " + options_.device +
                " does not exist; a sync makes a new handheld only with --create-device");
    return;
  }
  // Filled only after the whole file has been read, because both report formats take the presence
  // of this list to mean that the device file reads whole.
  std::vector<CheckDatabase>& databases = report_.databases.emplace();
  for (const IpdDatabase& db : device_file->databases) {
    databases.push_back({db.name, db.records.size()});
  }
}

void CheckCommand::InspectCollection() {
  const std::string& path = report_.collection;
  // A missing collection is the run's own skip, which the dry run says.
  if (access(path.c_str(), F_OK) != 0) return;
  std::string bytes;
  try {
    bytes = posix_->ReadWholeFile(path);
  } catch (const Error& error) {
    Problem("collection", "unreadable",
            "the collection " + path + " cannot be read: " + error.description());
    return;
  }
  // Both references point into collection_, which must not be assigned again while they are in
  // use. AddOversized reads the same findings later.
  const CollectionFindings& found = collection_.emplace(FindCollectionProblems(bytes));
  const CollectionCheck& check = found.check;
  // Set before the refusal is looked at, so a refused collection still shows its counts.
  report_.counts =
      CheckReport::Counts{check.lines, check.header_lines, found.records, found.live_records};
  // There is no return after a refusal: unless the content is binary, the line findings below are
  // added too, and the user sees them all in one go.
  if (const std::optional<std::string> refusal = CollectionRefusal(check, path)) {
    Problem("collection", check.run_together > 0 ? "line_ends" : "not_a_collection", *refusal);
  }
  if (check.verdict == CollectionCheck::Verdict::kBinary) return;
  const auto add = [this](Severity severity, const char* kind, std::string message,
                          std::optional<int64_t> line = std::nullopt) {
    report_.Add({severity, "collection", kind, std::move(message), line});
  };
  if (check.byte_order_mark) {
    add(Severity::kNote, "byte_order_mark",
        "the file begins with a UTF-8 byte-order mark; a sync reads the lines after it and "
        "writes it back");
  }
  // The message says that the joined text holds no record, which is true only while run_together
  // is zero.
  if (check.lf_end_lines > 0 && check.run_together == 0) {
    add(Severity::kNote, "line_ends",
        std::to_string(check.lf_end_lines) +
            " line(s) end with a line feed (LF) alone, first line " +
            std::to_string(check.lf_ends[0].first) +
            "; a sync reads each as part of the line before, which here holds no record");
  }
  for (const LayoutFault& fault : found.layout_faults) {
    add(Severity::kWarning, "layout",
        fault.what + "; a sync still loads the line, with the fields it can read", fault.line);
  }
  for (const DuplicateRecordId& duplicate : found.duplicates) {
    std::string lines;
    for (const int64_t line : duplicate.lines) {
      lines += (lines.empty() ? "" : ", ") + std::to_string(line);
    }
    add(Severity::kWarning, "duplicate_rec_id",
        "REC_ID " + duplicate.rec_id + " is held by lines " + lines, duplicate.lines[0]);
  }
  for (const std::string& fault : found.header_faults) add(Severity::kNote, "header", fault);
}

// The add-in run as a dry run runs it, over the device file read: its checks and decision are
// the sync's own.
void CheckCommand::DryRun() {
  // A run can fail by throwing or by returning a result with a failure in it. Both end up in
  // `failure`, so one branch below handles them.
  std::optional<RunResult> result;
  std::optional<Error> failure;
  try {
    const std::shared_ptr<IpdDevice> device = IpdDevice::Load(*posix_, options_.device);
    DryRunSystem dry_run(posix_.get(), log_);
    DIDiviCommon state;
    DIDiviTarnova extension(state, dry_run);
    // Progress is quiet and tied to stderr, which leaves standard output to the report alone.
    result =
        extension.Process(std::make_shared<ConsoleProgress>(stderr, ConsoleProgress::Mode::kQuiet),
                          device->Access(), RunOptions{});
    if (result->failure) failure = result->failure;
  } catch (const Error& error) {
    failure = error;
  } catch (const std::bad_alloc&) {
    // Without this handler the next one would catch running out of memory and report it as a
    // verdict on the sync.
    throw;
  } catch (const std::exception& error) {
    // The device file changed since it was listed, or the run broke off: said as it stands.
    report_.verdict = CheckReport::Verdict::kFail;
    // Set directly, with no finding added. Nothing is overwritten, since DryRun is entered only
    // when no problem has set a reason.
    report_.reason = error.what();
    AddOversized(false);
    return;
  }
  using Verdict = CheckReport::Verdict;
  if (!result || !result->succeeded()) {
    report_.verdict = Verdict::kFail;
    // The device's error may be the failure itself or its direct cause; causes further down are
    // not looked at.
    const bool at_a_field = IsFieldDataTooLarge(*failure) ||
                            (failure->cause() != nullptr && IsFieldDataTooLarge(*failure->cause()));
    // Failing at a value too large, the run's reason is the first such record, named.
    if (!at_a_field || !collection_ || collection_->oversized.empty()) {
      // When this is skipped, the reason is still empty and no problem has been added yet, so the
      // first finding that AddOversized(true) adds becomes the reason, with its line number in
      // front.
      report_.reason = (result && result->outcome == RunOutcome::kLoadAbandoned
                            ? "the collection could not be loaded: "
                            : "") +
                       DescribeFailure(*failure);
    }
    AddOversized(at_a_field);
    return;
  }
  // A run that succeeded with neither of the two named outcomes counts as a skip, and so exits
  // with 3.
  report_.verdict = result->outcome == RunOutcome::kSynced          ? Verdict::kSync
                    : result->outcome == RunOutcome::kNothingToSync ? Verdict::kNothingToSync
                                                                    : Verdict::kSkip;
  report_.records_to_send = result->records_sent;
  if (report_.verdict == Verdict::kSkip) {
    report_.reason = SkipReason(result->outcome, settings_, report_.collection, options_.device);
  }
  AddOversized(false);
}

// The values too large for the handheld: the sync's failure when it fails at them, else what a
// sync that sends the records would fail at.
void CheckCommand::AddOversized(bool sync_fails_at_them) {
  if (!collection_) return;
  for (const OversizedField& field : collection_->oversized) {
    std::string message = DescribeOversized(field);
    if (!sync_fails_at_them) {
      message +=
          "; a sync that sends the records (once the handheld is out of date, or with "
          "--rebuild) would fail at it";
    }
    // As problems, these can set the report's reason; as warnings, they leave the reason and the
    // verdict alone.
    report_.Add({sync_fails_at_them ? Severity::kProblem : Severity::kWarning, "collection",
                 "field_too_large", std::move(message), field.line});
  }
}

}  // namespace

int RunCheckCommand(const CheckOptions& options) { return CheckCommand(options).Run(); }

// The collection is read and inspected afresh here, because the failure is tested only for its
// type and the record has to be found in the file.
std::optional<std::string> NameFieldTooLarge(System& system, const std::string& collection,
                                             const Error& failure) {
  if (!IsFieldDataTooLarge(failure) &&
      (failure.cause() == nullptr || !IsFieldDataTooLarge(*failure.cause()))) {
    return std::nullopt;
  }
  std::vector<OversizedField> oversized;
  try {
    oversized = FindCollectionProblems(system.ReadWholeFile(collection)).oversized;
  } catch (const Error&) {
    return std::nullopt;  // the failure is then said as it stands
  }
  if (oversized.empty()) return std::nullopt;
  // Findings are in file order, so this is the earliest such value. Its `bytes` includes the
  // ending zero byte, which is taken off for the message: 70,001 is shown as 70,000.
  const OversizedField& first = oversized[0];
  std::string text = "it is line " + std::to_string(first.line) + " of the collection, REC_ID " +
                     first.rec_id + ", key \"" + first.key + "\": its " + first.column + " is " +
                     GroupedDigits(first.bytes - 1) + " bytes long";
  if (oversized.size() > 1) {
    // This counts values, not records: one record with two oversized columns gives "and 1 more".
    text += " (and " + std::to_string(oversized.size() - 1) + " more such value(s))";
  }
  return text;
}

// The registry and documents options are repeated only if the sync was given them, so the
// suggested command falls back on the same defaults.
std::string SeeEveryProblem(const SyncOptions& sync) {
  std::string command = "tarnova-host check";
  if (sync.registry_given) command += " --registry " + ShellWord(sync.registry);
  if (sync.documents) command += " --documents " + ShellWord(*sync.documents);
  return "Run " + command + " --device " + ShellWord(sync.device) + " to see every problem";
}

}  // namespace tarnova
