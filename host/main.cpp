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

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "common/module_state.h"
#include "common/settings.h"
#include "extension/didivi_tarnova.h"
#include "host/backup_listing.h"
#include "host/book_listing.h"
#include "host/check_command.h"
#include "host/command_line.h"
#include "host/command_output.h"
#include "host/console.h"
#include "host/file_checks.h"
#include "host/heap.h"
#include "host/interrupt.h"
#include "host/ipd_file.h"
#include "host/ipd_listing.h"
#include "host/json_lines.h"
#include "host/restore_command.h"
#include "host/run_summary.h"
#include "host/settings.h"
#include "host/standard_streams.h"
#include "host/sync_command.h"
#include "platform/error.h"
#include "posix/posix_system.h"
#include "posix/reg_file.h"

namespace tarnova {
namespace {

// Empty when neither $XDG_CONFIG_HOME nor $HOME says where it is.
std::string DefaultRegistryPath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  std::string folder;
  if (config != nullptr && *config) {
    folder = config;
  } else if (home != nullptr && *home) {
    folder = std::string(home) + "/.config";
  } else {
    return "";
  }
  return folder + "/tarnova-host/registry.reg";
}

constexpr const char* kNoDefaultRegistry =
    "HOME is not set, so there is no default registry file ($HOME/.config/tarnova-host/"
    "registry.reg); set HOME, or give the registry file with --registry FILE";

// The entry point the stand-alone commands call.
enum class EntryPoint { kGetExtensionInfo, kConfigure };

// Whether a command line asked for its summary as JSON.
enum class JsonAsked { kNo, kYes };

// The options of each command, as CLI11 fills them, with what is needed to read them after.
struct SyncCommandLine {
  CLI::App* command = nullptr;
  SyncOptions options;
  CLI::Option* registry = nullptr;
  double lock_wait_seconds = 5;
};

struct CheckCommandLine {
  CLI::App* command = nullptr;
  CheckOptions options;
  CLI::Option* registry = nullptr;
};

struct InfoCommandLine {
  CLI::App* command = nullptr;
  std::string registry = DefaultRegistryPath();
  CLI::Option* registry_option = nullptr;
  std::optional<std::string> documents;
  CLI::Option* documents_option = nullptr;
  bool settings = false;

  // Whether `info` shows the settings rather than the extension description.
  bool ShowsSettings() const {
    return settings || registry_option->count() > 0 || documents_option->count() > 0;
  }
};

struct ConfigureCommandLine {
  CLI::App* command = nullptr;
  std::optional<std::string> boxes;
};

// The options a sync names its files with, for the commands on their backups.
struct BackupFilesCommandLine {
  CLI::App* command = nullptr;
  RunFileOptions files;
  CLI::Option* registry = nullptr;

  BackupFilesCommandLine() { files.registry = DefaultRegistryPath(); }

  RunFileOptions Files() const {
    RunFileOptions given = files;
    given.registry_given = registry->count() > 0;
    return given;
  }
};

struct BackupsCommandLine : BackupFilesCommandLine {
  bool json = false;
};

struct RestoreCommandLine : BackupFilesCommandLine {
  RestoreOptions options;
  double lock_wait_seconds = 5;
};

struct DeviceCommandLine {
  CLI::App* command = nullptr;
  std::string file;
  bool books = false;
  std::string book_format = "table";
  CLI::Option* format = nullptr;
};

// A System for the entry points that need no registry, windows or folders.
int RunStandAlone(const std::optional<std::string>& boxes_path, EntryPoint entry_point) {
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
    if (entry_point == EntryPoint::kConfigure) {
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

// Lists the IPD file at `path`: its databases and records, or with `books` the Tarnova records
// as books.
int ListDevice(const std::string& path, const std::optional<BookFormat>& books) {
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

// Without HOME there is no default registry file: a command that reads one says what to set.
bool NoDefaultRegistry(const std::string& registry, bool given) {
  if (!registry.empty() || given) return false;
  Complain(kNoDefaultRegistry);
  return true;
}

// The settings a sync would read, with their sources.
int RunInfoSettings(const InfoCommandLine& line) {
  const std::string& registry = line.registry;
  if (NoDefaultRegistry(registry, line.registry_option->count() > 0)) return kExitUsage;
  if (const std::optional<std::string> problem = NotRegular(registry, "the registry file")) {
    Complain(*problem);
    return kExitUsage;
  }
  const bool exists = Exists(registry);
  if (!exists && line.registry_option->count() > 0) {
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
  system_options.documents_folder = line.documents;
  const std::unique_ptr<System> posix = NewPosixSystem(std::move(system_options));
  std::fputs(FormatSettings(ReadRunSettings(*posix, registry, exists, line.documents)).c_str(),
             stdout);
  return 0;
}

const std::vector<std::string> kCommands = {"sync",   "check",   "info",   "configure",
                                            "device", "backups", "restore"};

// A command line that cannot be used: for --json, a script still gets its one object.
int UsageError(const std::string& message, JsonAsked json) {
  if (json == JsonAsked::kYes) {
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

// The sync command's options for what it shows and writes beside the run's own files.
void AddSyncOutputOptions(CLI::App& command, SyncOptions& sync) {
  command
      .add_option("--trace", sync.trace,
                  "append each call the add-in makes on a host object to FILE ('-': standard "
                  "output), as JSON lines")
      ->type_name("FILE");
  command
      .add_option("--boxes", sync.boxes,
                  "append each message box to FILE ('-': standard output), as JSON lines")
      ->type_name("FILE");
  command.add_flag("-q,--quiet", sync.quiet,
                   "show no progress, and no summary unless the run failed (warnings and "
                   "message boxes still show)");
  command.add_flag("--json", sync.json, "print the summary as one JSON object on standard output");
  command.add_flag("--rebuild", sync.rebuild,
                   "send the whole collection even when the handheld seems up to date "
                   "(the sync log says the sync was forced)");
  command.add_flag("--verbose", sync.verbose,
                   "say each check of the sync's decision on standard error as the run makes it "
                   "(the handheld's and the collection's counts, the marked books)");
  command.add_flag("-n,--dry-run", sync.dry_run,
                   "run every check and the load, say what a sync would do, and change no file: "
                   "the log that would be written goes to standard output (or --log FILE)");
  // Not CLI11's needs(): its help would say "Needs: --dry-run" before the text says it again.
  command
      .add_option("--log", sync.log, "with --dry-run: write the log that would be written to FILE")
      ->type_name("FILE");
  command
      .add_option("--keep-backups", sync.keep_backups,
                  "how many backups of the device file and of the collection to keep, from 0 to "
                  "1000, as FILE.YYYYMMDD-HHMMSS.N.bak beside each, made before it is replaced "
                  "(0: none)")
      ->type_name("N")
      ->check(CLI::Validator(
          [](const std::string& value) {
            return NotAWholeNumber(value, 0, 1000, "the number of backups to keep, 0 for none")
                .value_or("");
          },
          ""))
      ->capture_default_str();
}

void AddSyncCommand(CLI::App& app, SyncCommandLine& line) {
  SyncOptions& sync = line.options;
  sync.registry = DefaultRegistryPath();
  CLI::App* command = line.command =
      app.add_subcommand("sync", "run one sync, as the desktop host does");
  command->footer(kExitStatusHelp);
  line.registry = command
                      ->add_option("--registry", sync.registry,
                                   "the .reg file that stands in for the current user's "
                                   "registry; it must exist when given (only the default may "
                                   "be absent)")
                      ->type_name("FILE")
                      ->capture_default_str();
  command
      ->add_option("--documents", sync.documents,
                   "the documents folder (default $XDG_DOCUMENTS_DIR, else XDG_DOCUMENTS_DIR "
                   "in $XDG_CONFIG_HOME/user-dirs.dirs, else $HOME/Documents)")
      ->type_name("DIR");
  command
      ->add_option("--device", sync.device,
                   "the handheld, an IPD backup file (required); it must exist, unless "
                   "--create-device")
      ->type_name("FILE")
      ->required();
  command->add_flag("--create-device", sync.create_device,
                    "when the device file does not exist, make it: a new handheld with an "
                    "empty Tarnova database (an existing file is used as it is)");
  command
      ->add_option("--wait", line.lock_wait_seconds,
                   "how long to wait for another sync of the same collection or device to "
                   "finish before giving up, from 0 to 3600")
      ->type_name("SECONDS")
      ->check(CLI::Validator(
          [](const std::string& value) { return NotSeconds(value, 3600).value_or(""); }, ""))
      ->capture_default_str();
  command
      ->add_option("--window", sync.windows,
                   "the title of a window open on the desktop (repeatable)")
      ->type_name("TITLE")
      ->allow_extra_args(false);
  AddSyncOutputOptions(*command, sync);
}

void AddCheckCommand(CLI::App& app, CheckCommandLine& line) {
  CheckOptions& check = line.options;
  check.registry = DefaultRegistryPath();
  line.command = app.add_subcommand(
      "check",
      "say whether a sync with these options would run, skip or fail, and why, with every "
      "problem of the collection and the device file; writes nothing");
  line.command->footer(
      "Exit status of check: 0 a sync would work (or find nothing to sync); 1 it would fail or "
      "not run; 2 a usage error; 3 it would be skipped at one of the run's checks.");
  line.registry =
      line.command->add_option("--registry", check.registry, "the .reg file, as for sync")
          ->type_name("FILE")
          ->capture_default_str();
  line.command->add_option("--documents", check.documents, "the documents folder, as for sync")
      ->type_name("DIR");
  line.command->add_option("--device", check.device, "the handheld, an IPD backup file (required)")
      ->type_name("FILE")
      ->required();
  line.command->add_flag("--json", check.json, "print the report as one JSON object");
}

void AddInfoCommand(CLI::App& app, InfoCommandLine& line) {
  line.command = app.add_subcommand(
      "info",
      "print the extension description; with --registry, --documents or --settings, the settings "
      "a sync would read instead: each value, its type and where it came from");
  line.registry_option =
      line.command->add_option("--registry", line.registry, "the .reg file, as for sync")
          ->type_name("FILE");
  line.documents_option =
      line.command->add_option("--documents", line.documents, "the documents folder, as for sync")
          ->type_name("DIR");
  line.command->add_flag("--settings", line.settings,
                         "show the settings, from the default registry file unless --registry");
}

void AddConfigureCommand(CLI::App& app, ConfigureCommandLine& line) {
  line.command = app.add_subcommand("configure", "show the configuration box");
  line.command->add_option("--boxes", line.boxes, "append the message box to FILE, as a JSON line")
      ->type_name("FILE");
}

void AddDeviceCommand(CLI::App& app, DeviceCommandLine& line) {
  line.command = app.add_subcommand("device", "list the databases and records of an IPD file");
  line.command->add_option("FILE", line.file, "the IPD file")->required();
  line.command->add_flag("--books", line.books,
                         "list the Tarnova records as books, by column name, not field number");
  // Not CLI11's needs(), for the reason --log has none.
  line.format = line.command
                    ->add_option("--format", line.book_format,
                                 "with --books: table (key, title, authors, category), or csv or "
                                 "json (every column)")
                    ->check(CLI::IsMember({"table", "csv", "json"}))
                    ->capture_default_str();
}

// --registry, --documents and --device, as sync takes them.
void AddBackupFileOptions(BackupFilesCommandLine& line) {
  line.registry =
      line.command->add_option("--registry", line.files.registry, "the .reg file, as for sync")
          ->type_name("FILE")
          ->capture_default_str();
  line.command->add_option("--documents", line.files.documents, "the documents folder, as for sync")
      ->type_name("DIR");
  line.command
      ->add_option("--device", line.files.device,
                   "the handheld, an IPD backup file, as for sync (required)")
      ->type_name("FILE")
      ->required();
}

void AddBackupsCommand(CLI::App& app, BackupsCommandLine& line) {
  line.command = app.add_subcommand(
      "backups",
      "list the backups the syncs made, newest first: each run's device file and collection, with "
      "the time and the record count of each");
  AddBackupFileOptions(line);
  line.command->add_flag("--json", line.json, "print the list as one JSON object");
}

void AddRestoreCommand(CLI::App& app, RestoreCommandLine& line) {
  line.command = app.add_subcommand(
      "restore",
      "put back the device file and the collection as a run's backups hold them, keeping the "
      "current files as a backup first (exit 0 done, 1 a file could not be written, 2 nothing "
      "changed: a backup that cannot be used, or a sync running)");
  line.command->add_option(
      "WHEN", line.options.when,
      "the backup's number in 'tarnova-host backups' (1, the newest, by default) or "
      "its time, YYYYMMDD-HHMMSS");
  AddBackupFileOptions(line);
  line.command->add_flag("-n,--dry-run", line.options.dry_run,
                         "say what would be put back, and change no file");
  CLI::Option* only_device = line.command->add_flag("--only-device", line.options.only_device,
                                                    "put back the device file alone");
  line.command
      ->add_flag("--only-collection", line.options.only_collection, "put back the collection alone")
      ->excludes(only_device);
  line.command
      ->add_option("--wait", line.lock_wait_seconds,
                   "how long to wait for a sync of the same collection or device to finish, "
                   "from 0 to 3600")
      ->type_name("SECONDS")
      ->check(CLI::Validator(
          [](const std::string& value) { return NotSeconds(value, 3600).value_or(""); }, ""))
      ->capture_default_str();
}

int RunRestore(RestoreCommandLine& line) {
  line.options.files = line.Files();
  line.options.lock_wait =
      std::chrono::milliseconds(static_cast<int64_t>(line.lock_wait_seconds * 1000));
  return RunRestoreCommand(line.options);
}

// A parsed sync command line: what CLI11 cannot check, then the run.
int RunSync(SyncCommandLine& line) {
  SyncOptions& sync = line.options;
  if (sync.log && !sync.dry_run) {
    const std::string message =
        "--log requires --dry-run: it names where a dry run writes the log it would write";
    Complain(message);
    return UsageError(message, sync.json ? JsonAsked::kYes : JsonAsked::kNo);
  }
  sync.registry_given = line.registry->count() > 0;
  if (NoDefaultRegistry(sync.registry, sync.registry_given)) {
    return UsageError(kNoDefaultRegistry, sync.json ? JsonAsked::kYes : JsonAsked::kNo);
  }
  sync.lock_wait = std::chrono::milliseconds(static_cast<int64_t>(line.lock_wait_seconds * 1000));
  // Standard output carries one thing at a time, or a script could not read it.
  int stdout_users = (sync.json ? 1 : 0) + (sync.trace == "-" ? 1 : 0) +
                     (sync.boxes == "-" ? 1 : 0) + (sync.dry_run && !sync.log && !sync.json);
  if (stdout_users > 1) {
    const std::string message =
        "only one of --json, --trace -, --boxes - and a dry run's log may use standard output";
    Complain(message);
    return UsageError(message, sync.json ? JsonAsked::kYes : JsonAsked::kNo);
  }
  return RunSyncCommand(sync);
}

int RunDevice(const DeviceCommandLine& line) {
  if (line.format->count() > 0 && !line.books) {
    Complain("--format requires --books: it chooses how the books are listed");
    return kExitUsage;
  }
  std::optional<BookFormat> format;
  if (line.books) {
    format = line.book_format == "csv"    ? BookFormat::kCsv
             : line.book_format == "json" ? BookFormat::kJson
                                          : BookFormat::kTable;
  }
  return ListDevice(line.file, format);
}

constexpr const char* kMoreHelp =
    "Run 'tarnova-host --help' or 'tarnova-host COMMAND --help' for more information.\n";

// Every option of the command line, a command's own ones with its name, for matching a
// mistyped one against them.
std::vector<KnownOption> KnownOptions(CLI::App& app) {
  std::vector<KnownOption> known;
  const auto add = [&known](const CLI::App& from, const std::string& command) {
    for (const CLI::Option* option : from.get_options()) {
      KnownOption names{"", "", command};
      if (!option->get_snames().empty()) names.short_name = "-" + option->get_snames()[0];
      if (!option->get_lnames().empty()) names.long_name = "--" + option->get_lnames()[0];
      if (!option->get_positional()) known.push_back(names);
    }
  };
  add(app, "");
  for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
    add(*command, command->get_name());
  }
  return known;
}

// The first word of the command line that no option or argument took, named as what it is: a
// mistyped option or a stray word is the likeliest cause of whatever else went wrong.
std::optional<std::string> UnexpectedWord(CLI::App& app) {
  std::vector<std::string> words = app.remaining();
  std::string command;
  std::vector<std::string> arguments;
  for (const CLI::App* parsed : app.get_subcommands()) {
    command = parsed->get_name();
    const std::vector<std::string> own = parsed->remaining();
    words.insert(words.end(), own.begin(), own.end());
    for (const CLI::Option* option : parsed->get_options()) {
      if (option->get_positional()) arguments.push_back(option->get_name());
    }
  }
  if (words.empty()) return std::nullopt;
  return UnexpectedWordMessage(words.front(), command, KnownOptions(app), arguments);
}

// A mistyped command would otherwise be reported as an argument nobody expected.
std::optional<int> CheckCommandName(int argc, char** argv, JsonAsked json) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // After an unknown option the word may be its value: the option is the mistake to name.
    if (!arg.empty() && arg[0] == '-') {
      if (arg != "-h" && arg != "--help" && arg != "-V" && arg != "--version") break;
      continue;
    }
    if (arg.empty()) continue;
    if (std::find(kCommands.begin(), kCommands.end(), arg) == kCommands.end()) {
      Complain(UnknownCommandMessage(arg, kCommands));
      std::fprintf(stderr, "Run 'tarnova-host --help' for the commands.\n");
      return UsageError(UnknownCommandMessage(arg, kCommands), json);
    }
    break;
  }
  return std::nullopt;
}

int Main(int argc, char** argv) {
  const JsonAsked json =
      std::any_of(argv + 1, argv + argc,
                  [](const char* arg) { return std::strcmp(arg, "--json") == 0; })
          ? JsonAsked::kYes
          : JsonAsked::kNo;
  if (const std::optional<int> status = CheckCommandName(argc, argv, json)) return *status;

  CLI::App app{"tarnova-host: the desktop host on Linux, with an IPD backup file as the handheld",
               "tarnova-host"};
  app.set_version_flag("-V,--version", std::string("tarnova-host ") + DllVersion);
  app.require_subcommand(1);
  app.failure_message([](const CLI::App* /*failed*/, const CLI::Error& error) {
    return "tarnova-host: " + std::string(error.what()) + "\n" + kMoreHelp;
  });
  SyncCommandLine sync;
  AddSyncCommand(app, sync);
  CheckCommandLine check;
  AddCheckCommand(app, check);
  InfoCommandLine info;
  AddInfoCommand(app, info);
  ConfigureCommandLine configure;
  AddConfigureCommand(app, configure);
  DeviceCommandLine device;
  AddDeviceCommand(app, device);
  BackupsCommandLine backups;
  AddBackupsCommand(app, backups);
  RestoreCommandLine restore;
  AddRestoreCommand(app, restore);
  // Set last, so that the other commands do not take it over.
  app.footer(kExitStatusHelp);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    if (const std::optional<std::string> mistake = UnexpectedWord(app)) {
      std::fprintf(stderr, "tarnova-host: %s\n%s", mistake->c_str(), kMoreHelp);
      return UsageError(*mistake, json);
    }
    app.exit(e);
    return UsageError(e.what(), json);
  }

  if (sync.command->parsed()) return RunSync(sync);
  if (check.command->parsed()) {
    check.options.registry_given = check.registry->count() > 0;
    if (NoDefaultRegistry(check.options.registry, check.options.registry_given)) {
      return UsageError(kNoDefaultRegistry, check.options.json ? JsonAsked::kYes : JsonAsked::kNo);
    }
    return RunCheckCommand(check.options);
  }
  if (device.command->parsed()) return RunDevice(device);
  for (const BackupFilesCommandLine* line : {static_cast<BackupFilesCommandLine*>(&backups),
                                             static_cast<BackupFilesCommandLine*>(&restore)}) {
    const RunFileOptions files = line->Files();
    if (line->command->parsed() && NoDefaultRegistry(files.registry, files.registry_given)) {
      return kExitUsage;
    }
  }
  if (backups.command->parsed()) return RunBackupsCommand(backups.Files(), backups.json);
  if (restore.command->parsed()) return RunRestore(restore);
  if (info.command->parsed() && info.ShowsSettings()) return RunInfoSettings(info);
  return RunStandAlone(configure.boxes, configure.command->parsed()
                                            ? EntryPoint::kConfigure
                                            : EntryPoint::kGetExtensionInfo);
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
