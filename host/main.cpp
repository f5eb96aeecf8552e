// tarnova-host: the desktop host, played on Linux. It creates the extension, calls it as the
// desktop host does, shows its progress and its message boxes on the terminal, and plays the
// handheld from an IPD backup file.
//
// Exit status: 0 when the run ended normally (synced, nothing to sync, a skip, the lock box);
// 1 when it failed (the add-in's error, or a file that could not be written: the device file is
// then as it was, and the collection keeps its marks); 2 for a usage error, an input that cannot
// be read or used, or another sync holding the collection or the device, before the add-in is
// called and with nothing written; 128 + the signal's number when SIGINT, SIGTERM or SIGHUP
// ended the run.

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
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/module_state.h"
#include "common/settings.h"
#include "extension/didivi_tarnova.h"
#include "host/book_listing.h"
#include "host/console.h"
#include "host/host_system.h"
#include "host/interrupt.h"
#include "host/ipd_device.h"
#include "host/ipd_listing.h"
#include "host/json_lines.h"
#include "host/run_lock.h"
#include "platform/replace_whole.h"
#include "posix/posix_system.h"
#include "posix/reg_file.h"
#include "sync/sync_run.h"

namespace tarnova {
namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

struct SyncOptions {
  std::string registry;
  std::optional<std::string> documents;
  std::string device;
  std::chrono::milliseconds lock_wait{5000};
  std::vector<std::string> windows;
  std::optional<std::string> trace;
  std::optional<std::string> boxes;
  bool quiet = false;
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

const char* OutcomeText(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::kSynced:
      return "synced";
    case RunOutcome::kNothingToSync:
      return "nothing to sync";
    case RunOutcome::kInstallTypeSkipped:
      return "skipped: the install type is not BB";
    case RunOutcome::kNoPcDatabase:
      return "skipped: no PC database file";
    case RunOutcome::kCompanionRunning:
      return "skipped: the PC companion is running";
    case RunOutcome::kNoDeviceDatabase:
      return "skipped: the device has no Tarnova database";
    case RunOutcome::kFailed:
      return "failed";
    case RunOutcome::kLoadAbandoned:
      return "failed: the PC database could not be loaded";
  }
  return "ended";
}

// The output files named on the command line, opened before the add-in is called.
struct OutputFiles {
  std::unique_ptr<JsonLinesFile> trace;
  std::unique_ptr<JsonLinesFile> boxes;

  // False after naming every file whose writes failed.
  bool Close() {
    bool ok = true;
    for (JsonLinesFile* file : {trace.get(), boxes.get()}) {
      if (file != nullptr && !file->Close()) {
        Complain(file->path() + ": could not be written whole");
        ok = false;
      }
    }
    return ok;
  }
};

std::string FolderOf(const std::string& path) {
  const size_t cut = path.rfind('/');
  if (cut == std::string::npos) return ".";
  return cut == 0 ? "/" : path.substr(0, cut);
}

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

bool IsFolder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Whether a new file can be made beside `target`: tried, not guessed (permissions, read-only
// mounts and full disks all show).
std::optional<std::string> CannotCreateBeside(System& system, const std::string& target) {
  const std::string probe = target + std::string(kTemporaryMarker) + "probe-" +
                            std::to_string(getpid()) + std::string(kTemporarySuffix);
  try {
    // Let go unflushed: a file removed at once need not wait for the disk.
    system.CreateExclusive(probe).reset();
    system.RemoveFile(probe);
    return std::nullopt;
  } catch (const Error& error) {
    return error.description();
  }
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

int RunSync(const SyncOptions& options) {
  PosixSystemOptions system_options;
  std::shared_ptr<IpdDevice> device;
  OutputFiles outputs;
  CallTrace trace;
  CallTrace* tracing = options.trace ? &trace : nullptr;
  // Inputs first: a file that cannot be read stops the run before anything is written.
  for (const auto& [path, what] : {std::pair{options.registry, "the registry file"},
                                   std::pair{options.device, "the device file"}}) {
    if (const std::optional<std::string> problem = NotRegular(path, what)) {
      Complain(*problem);
      return kExitUsage;
    }
  }
  try {
    system_options.registry = RegFile::Load(options.registry);
  } catch (const std::runtime_error& error) {
    Complain(error.what());
    return kExitUsage;
  }
  system_options.documents_folder = options.documents;
  system_options.window_titles = options.windows;
  // Boxes are shown through `show_box`, set once the console exists.
  std::function<void(const std::string&, const std::string&, BoxIcon)> show_box;
  system_options.show_box = [&show_box](const std::string& title, const std::string& text,
                                        BoxIcon icon) {
    if (show_box) show_box(title, text, icon);
  };
  PosixSystem posix(std::move(system_options));

  // Where the run will look, found as the run finds it, to check and lock before it starts.
  std::string data_path;
  try {
    data_path = ResolveDataPath(posix);
  } catch (const Error& error) {
    Complain(error.description() + "; give the documents folder with --documents DIR");
    return kExitUsage;
  }
  const std::string collection = data_path + "TarnovaMain.cdb";
  const std::string data_folder = FolderOf(collection);
  const std::string device_target = posix.ResolveLinks(options.device);
  if (const std::optional<std::string> problem = NotRegular(collection, "the collection")) {
    Complain(*problem);
    return kExitUsage;
  }
  // The run creates the data folder itself, but only its last level.
  if (!IsFolder(data_folder) && !IsFolder(FolderOf(data_folder))) {
    Complain("the folder " + FolderOf(data_folder) + " does not exist (the data folder " +
             data_folder + " would be made in it); check --documents or data_path");
    return kExitUsage;
  }
  if (!IsFolder(FolderOf(device_target))) {
    Complain("the folder of the device file does not exist: " + FolderOf(device_target));
    return kExitUsage;
  }

  // One run at a time, from before the log is opened to after both files are in place.
  std::vector<std::string> locked_folders = {FolderOf(device_target)};
  locked_folders.push_back(IsFolder(data_folder) ? data_folder : FolderOf(data_folder));
  locked_folders.push_back(FolderOf(posix.ResolveLinks(collection)));
  std::string lock_problem;
  bool busy = false;
  const std::unique_ptr<RunLock> lock =
      RunLock::Acquire(locked_folders, options.lock_wait, &lock_problem, &busy);
  if (!lock) {
    Complain(lock_problem);
    return kExitUsage;
  }
  const int stale = RemoveStaleTemporaries(device_target) +
                    RemoveStaleTemporaries(posix.ResolveLinks(collection));
  if (stale > 0 && !options.quiet) {
    Complain("removed " + std::to_string(stale) + " temporary file(s) left by an interrupted run");
  }
  if (const std::optional<std::string> problem = CannotCreateBeside(posix, device_target)) {
    // A file that exists may still be rewritten in place.
    if (access(device_target.c_str(), W_OK) != 0) {
      Complain("the device file " + options.device + " cannot be written: " + *problem);
      return kExitUsage;
    }
  }

  try {
    device = IpdDevice::Load(options.device, tracing);
    if (options.trace) outputs.trace = std::make_unique<JsonLinesFile>(*options.trace);
    if (options.boxes) outputs.boxes = std::make_unique<JsonLinesFile>(*options.boxes);
  } catch (const std::runtime_error& error) {
    Complain(error.what());
    return kExitUsage;
  }
  trace.Attach(outputs.trace.get());

  const auto mode = options.quiet                ? ConsoleProgress::Mode::kQuiet
                    : isatty(STDERR_FILENO) != 0 ? ConsoleProgress::Mode::kBar
                                                 : ConsoleProgress::Mode::kLines;
  auto progress = std::make_shared<ConsoleProgress>(stderr, mode, tracing);
  auto checked_progress = std::make_shared<CheckedProgress>(progress);
  ConsoleBoxes boxes(stderr, progress.get(), outputs.boxes.get());
  show_box = [&boxes](const std::string& title, const std::string& text, BoxIcon icon) {
    boxes.Show(title, text, icon);
  };

  const InterruptWatch signals;
  HostSystem system(&posix, collection, [&] { device->Save(posix, options.device); });
  int status = 0;
  std::optional<RunResult> result;
  std::optional<int> interrupted;
  {
    DIDiviCommon state;
    DIDiviTarnova extension(state, system);
    try {
      result = extension.Process(checked_progress, device->Access());
    } catch (const Interrupted& stop) {
      interrupted = stop.signal;
    } catch (const Error& error) {
      progress->Interrupt();
      Complain("the add-in failed: (" + std::to_string(error.number()) + ") " +
               error.description());
      status = kExitFailed;
    } catch (const std::exception& error) {
      progress->Interrupt();
      Complain(std::string("the add-in failed: ") + error.what());
      status = kExitFailed;
    }
  }
  checked_progress->checking = false;
  progress->Interrupt();

  const bool committed = system.device_committed();
  const bool succeeded = result && result->succeeded();
  if (!interrupted && InterruptWatch::signal() != 0 && !committed) {
    interrupted = InterruptWatch::signal();
  }
  if (interrupted) {
    Complain(committed ? "interrupted after the device file and the collection were written"
                       : "interrupted; nothing was changed (the device file and the collection "
                         "are as they were)");
    outputs.Close();
    return InterruptedExitStatus(*interrupted);
  }
  if (result && !options.quiet) Complain(OutcomeText(result->outcome));
  if (!succeeded) {
    // A backup is the user's copy of the handheld: a failed run writes nothing to it.
    if (status == 0) status = kExitFailed;
    if (!committed && device->changed()) Complain("the device file was not changed");
  } else if (system.device_failure()) {
    Complain("the device file could not be written: " + *system.device_failure() +
             "; the collection was not rewritten and keeps its marks for the next run");
    status = kExitFailed;
  } else {
    if (!committed) {
      // The collection was not rewritten (nothing to clear, or it could not be): the device
      // alone, which is right either way; a collection that kept its marks sends them again.
      try {
        const InterruptWatch::Deferred deferred;
        if (device->Save(posix, options.device) && !options.quiet) {
          Complain("device written: " + options.device);
        }
      } catch (const Error& error) {
        Complain("the device file could not be written: " + error.description());
        status = kExitFailed;
      }
    } else if (!options.quiet) {
      Complain("device written: " + options.device);
    }
    if (result->pc_write_failure) {
      Complain("the collection was not rewritten: " + *result->pc_write_failure +
               "; it keeps its marks, and the next run sends the same changes");
      status = kExitFailed;
    }
  }
  if (!outputs.Close()) status = kExitFailed;
  if (InterruptWatch::signal() != 0) return InterruptedExitStatus(InterruptWatch::signal());
  return status;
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
  PosixSystem system(std::move(system_options));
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
  return outputs.Close() ? 0 : kExitFailed;
}

int RunDevice(const std::string& path, const std::optional<BookFormat>& books) {
  try {
    const std::optional<IpdFile> file = ReadIpdFile(path);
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

int Main(int argc, char** argv) {
  CLI::App app{"tarnova-host: the desktop host on Linux, with an IPD backup file as the handheld",
               "tarnova-host"};
  app.set_version_flag("--version", std::string("tarnova-host ") + DllVersion);
  app.require_subcommand(1);

  SyncOptions sync;
  sync.registry = DefaultRegistryPath();
  CLI::App* sync_command = app.add_subcommand("sync", "run one sync, as the desktop host does");
  sync_command
      ->add_option("--registry", sync.registry,
                   "the .reg file that stands in for the current user's registry")
      ->type_name("FILE")
      ->capture_default_str();
  sync_command
      ->add_option("--documents", sync.documents,
                   "the documents folder (default $XDG_DOCUMENTS_DIR, else XDG_DOCUMENTS_DIR "
                   "in $XDG_CONFIG_HOME/user-dirs.dirs, else $HOME/Documents)")
      ->type_name("DIR");
  sync_command
      ->add_option("--device", sync.device,
                   "the handheld, an IPD backup file (required); a missing file is a handheld "
                   "with an empty Tarnova database")
      ->type_name("FILE")
      ->required();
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
                   "append each call the add-in makes on a host object to FILE, "
                   "as JSON lines")
      ->type_name("FILE");
  sync_command->add_option("--boxes", sync.boxes, "append each message box to FILE, as JSON lines")
      ->type_name("FILE");
  sync_command->add_flag("--quiet", sync.quiet,
                         "show no progress and no summary (message boxes still show)");

  app.add_subcommand("info", "print the extension description");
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

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kExitUsage;
  }

  sync.lock_wait = std::chrono::milliseconds(static_cast<int64_t>(lock_wait_seconds * 1000));
  if (sync_command->parsed()) return RunSync(sync);
  if (device_command->parsed()) {
    std::optional<BookFormat> format;
    if (books) {
      format = book_format == "csv"    ? BookFormat::kCsv
               : book_format == "json" ? BookFormat::kJson
                                       : BookFormat::kTable;
    }
    return RunDevice(device_file, format);
  }
  return RunStandAlone(configure_boxes, configure_command->parsed());
}

}  // namespace
}  // namespace tarnova

int main(int argc, char** argv) { return tarnova::Main(argc, argv); }
