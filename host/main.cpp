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
#include "host/subcommands.h"
#include "host/sync_command.h"
#include "platform/error.h"
#include "posix/posix_system.h"
#include "posix/reg_file.h"

namespace tarnova {
namespace {

constexpr const char* kNoDefaultRegistry =
    "HOME is not set, so there is no default registry file ($HOME/.config/tarnova-host/"
    "registry.reg); set HOME, or give the registry file with --registry FILE";

// The entry point the stand-alone commands call.
enum class EntryPoint { kGetExtensionInfo, kConfigure };

// Whether a command line asked for its summary as JSON.
enum class JsonAsked { kNo, kYes };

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

// The command line of each command.
struct CommandLines {
  SyncCommandLine sync;
  CheckCommandLine check;
  InfoCommandLine info;
  ConfigureCommandLine configure;
  DeviceCommandLine device;
  BackupsCommandLine backups;
  RestoreCommandLine restore;
};

// Adds the commands to `app`: each in full, or, given `only`, that one in full and the others by
// name alone, which is all a command line that names `only` and parses cleanly needs of them.
void AddCommands(CLI::App& app, CommandLines& lines, const std::string& only) {
  const auto add = [&](const char* name, CLI::App*& command, const auto& add_in_full) {
    if (only.empty() || only == name) {
      add_in_full();
    } else {
      command = app.add_subcommand(name);
    }
  };
  add("sync", lines.sync.command, [&] { AddSyncCommand(app, lines.sync); });
  add("check", lines.check.command, [&] { AddCheckCommand(app, lines.check); });
  add("info", lines.info.command, [&] { AddInfoCommand(app, lines.info); });
  add("configure", lines.configure.command, [&] { AddConfigureCommand(app, lines.configure); });
  add("device", lines.device.command, [&] { AddDeviceCommand(app, lines.device); });
  add("backups", lines.backups.command, [&] { AddBackupsCommand(app, lines.backups); });
  add("restore", lines.restore.command, [&] { AddRestoreCommand(app, lines.restore); });
}

// Parses the command line and runs the command it names. With `only`, the command line is made
// for that command alone, and nullopt is returned where it does not parse cleanly (help, a
// mistake), for the whole command line to say so.
std::optional<int> ParseAndRun(int argc, char** argv, JsonAsked json, const std::string& only) {
  CLI::App app{"tarnova-host: the desktop host on Linux, with an IPD backup file as the handheld",
               "tarnova-host"};
  app.set_version_flag("-V,--version", std::string("tarnova-host ") + DllVersion);
  app.require_subcommand(1);
  app.failure_message([](const CLI::App* /*failed*/, const CLI::Error& error) {
    return "tarnova-host: " + std::string(error.what()) + "\n" + kMoreHelp;
  });
  CommandLines lines;
  AddCommands(app, lines, only);
  auto& [sync, check, info, configure, device, backups, restore] = lines;
  // Set last, so that the other commands do not take it over.
  app.footer(kExitStatusHelp);

  if (!only.empty()) {
    try {
      app.parse(argc, argv);
    } catch (const CLI::Error&) {
      return std::nullopt;
    }
  } else {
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
    if (!line->command->parsed()) continue;
    const RunFileOptions files = line->Files();
    if (NoDefaultRegistry(files.registry, files.registry_given)) return kExitUsage;
  }
  if (backups.command->parsed()) return RunBackupsCommand(backups.Files(), backups.json);
  if (restore.command->parsed()) return RunRestore(restore);
  if (info.command->parsed() && info.ShowsSettings()) return RunInfoSettings(info);
  return RunStandAlone(configure.boxes, configure.command->parsed()
                                            ? EntryPoint::kConfigure
                                            : EntryPoint::kGetExtensionInfo);
}

int Main(int argc, char** argv) {
  const JsonAsked json =
      std::any_of(argv + 1, argv + argc,
                  [](const char* arg) { return std::strcmp(arg, "--json") == 0; })
          ? JsonAsked::kYes
          : JsonAsked::kNo;
  if (const std::optional<int> status = CheckCommandName(argc, argv, json)) return *status;
  // Most runs name their command first and parse cleanly: only that command's options need
  // making. Help and mistakes are parsed again with every command's, as they list them all.
  if (argc > 1 && std::find(kCommands.begin(), kCommands.end(), argv[1]) != kCommands.end()) {
    if (const std::optional<int> status = ParseAndRun(argc, argv, json, argv[1])) return *status;
  }
  return *ParseAndRun(argc, argv, json, "");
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
