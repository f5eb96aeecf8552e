/*
 * Declares the options of the seven commands with CLI11, binding each one to a field of the
 * command's own struct. Nothing is read while declaring: CLI11 fills the fields when the app
 * parses its arguments, so the app and the structs must both outlive the parse. Defaults are put
 * in the fields before the options that show them are declared. Where a default hides whether the
 * user named a file, the option's pointer is kept too, and its count() answers that afterwards.
 * Helpers hold the options that several commands share or that belong together.
 */
#include "host/subcommands.h"

#include <cstdlib>
#include <string>

#include "host/command_line.h"

namespace tarnova {
namespace {

// The sync command's options for what it shows and writes beside the run's own files.
void AddSyncOutputOptions(CLI::App& command, SyncOptions& sync) {
  // The field is an optional that stays unset unless the option is given; the sync command opens a
  // trace file and records calls only when it is set.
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
  // Reaches the add-in as RunOptions::force_sync.
  command.add_flag("--rebuild", sync.rebuild,
                   "send the whole collection even when the handheld seems up to date "
                   "(the sync log says the sync was forced)");
  command.add_flag("--verbose", sync.verbose,
                   "say each check of the sync's decision on standard error as the run makes it "
                   "(the handheld's and the collection's counts, the marked books)");
  // The log has three ways out: to the --log file if one is named, else into the summary's own log
  // lines with --json, else to standard output as it is.
  command.add_flag("-n,--dry-run", sync.dry_run,
                   "run every check and the load, say what a sync would do, and change no file: "
                   "the log that would be written goes to standard output (or --log FILE)");
  // Not CLI11's needs(): its help would say "Needs: --dry-run" before the text says it again.
  command
      .add_option("--log", sync.log, "with --dry-run: write the log that would be written to FILE")
      ->type_name("FILE");
  // The range stands twice, in the help text and in the validator's call; change both together.
  command
      .add_option("--keep-backups", sync.keep_backups,
                  "how many backups of the device file and of the collection to keep, from 0 to "
                  "1000, as FILE.YYYYMMDD-HHMMSS.N.bak beside each, made before it is replaced "
                  "(0: none)")
      ->type_name("N")
      ->check(CLI::Validator(
          [](const std::string& value) {
            // NotAWholeNumber answers with an optional problem, while a CLI11 validator has to
            // return a string, whose text becomes the usage error; value_or joins the two.
            return NotAWholeNumber(value, 0, 1000, "the number of backups to keep, 0 for none")
                .value_or("");
          },
          ""))
      ->capture_default_str();
}

// --registry, --documents and --device, as sync takes them.
void AddBackupFileOptions(BackupFilesCommandLine& line) {
  // The field already holds the default path, set by the constructor of BackupFilesCommandLine, so
  // its text cannot tell a named file from the default. Files() asks this option's count()
  // instead, and would dereference null if the pointer were not set here.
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

// --wait SECONDS: how long to wait for the lock another run holds.
void AddWaitOption(CLI::App& command, double& seconds, const std::string& help) {
  // `seconds` is bound by reference and written at parse time, so it has to be a field of the
  // caller's struct, not a local. Its value now, 5 in both structs that use it, is what the help
  // shows as the default. The bound of 3600 is repeated in each caller's help text.
  command.add_option("--wait", seconds, help)
      ->type_name("SECONDS")
      ->check(CLI::Validator(
          [](const std::string& value) { return NotSeconds(value, 3600).value_or(""); }, ""))
      ->capture_default_str();
}

}  // namespace

// For example, XDG_CONFIG_HOME=/cfg gives /cfg/tarnova-host/registry.reg; with it unset and
// HOME=/home/u, the result is /home/u/.config/tarnova-host/registry.reg. The file is not looked
// for here.
std::string DefaultRegistryPath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  std::string folder;
  // A variable that is set but empty counts as unset, so an empty XDG_CONFIG_HOME still falls
  // through to HOME.
  if (config != nullptr && *config) {
    folder = config;
  } else if (home != nullptr && *home) {
    folder = std::string(home) + "/.config";
  } else {
    // Leaving here keeps the suffix from being joined to no folder at all, which would name
    // /tarnova-host/registry.reg at the root of the file system.
    return "";
  }
  return folder + "/tarnova-host/registry.reg";
}

void AddSyncCommand(CLI::App& app, SyncCommandLine& line) {
  SyncOptions& sync = line.options;
  // Has to come before the option is declared: capture_default_str() copies the field's text into
  // the help at that moment.
  sync.registry = DefaultRegistryPath();
  CLI::App* command = line.command =
      app.add_subcommand("sync", "run one sync, as the desktop host does");
  command->footer(kExitStatusHelp);
  // Kept because a missing registry file is refused when it was named on the command line, but
  // accepted at the default location.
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
  // Only the naming of the file is enforced at parse time. Whether it exists is left to the run's
  // input checks, since --create-device makes a missing one acceptable; an existence check here
  // would break that.
  command
      ->add_option("--device", sync.device,
                   "the handheld, an IPD backup file (required); it must exist, unless "
                   "--create-device")
      ->type_name("FILE")
      ->required();
  command->add_flag("--create-device", sync.create_device,
                    "when the device file does not exist, make it: a new handheld with an "
                    "empty Tarnova database (an existing file is used as it is)");
  // The seconds land beside the options, not in them: the run reads SyncOptions::lock_wait, which
  // this function does not fill.
  AddWaitOption(*command, line.lock_wait_seconds,
                "how long to wait for another sync of the same collection or device to finish "
                "before giving up, from 0 to 3600");
  // An option bound to a list would otherwise take every plain argument after it. With this off,
  // each title needs its own flag: `--window A --window B` gives two titles, while in `--window A
  // B` the B is left over.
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
  // This pointer and the one for --documents are what ShowsSettings() counts, so both must be set
  // before it is called. Giving either switches the output to the settings, even when the path
  // given equals the default.
  line.registry_option =
      line.command->add_option("--registry", line.registry, "the .reg file, as for sync")
          ->type_name("FILE");
  line.documents_option =
      line.command->add_option("--documents", line.documents, "the documents folder, as for sync")
          ->type_name("DIR");
  // Needed to see the settings when neither file option is given, as nothing else would then
  // select them.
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
  // A name without dashes makes this a positional argument.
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

void AddBackupsCommand(CLI::App& app, BackupsCommandLine& line) {
  line.command = app.add_subcommand(
      "backups",
      "list the backups the syncs made, newest first: each run's device file and collection, with "
      "the time and the record count of each");
  // Must follow add_subcommand: the helper adds its options through line.command, which is null
  // until then.
  AddBackupFileOptions(line);
  line.command->add_flag("--json", line.json, "print the list as one JSON object");
}

void AddRestoreCommand(CLI::App& app, RestoreCommandLine& line) {
  line.command = app.add_subcommand(
      "restore",
      "put back the device file and the collection as a run's backups hold them, keeping the "
      "current files as a backup first (exit 0 done, 1 a file could not be written, 2 nothing "
      "changed: a backup that cannot be used, or a sync running)");
  // Not required, and taken as plain text: a number and a time both pass the parse, and telling
  // them apart is left to the restore itself.
  line.command->add_option(
      "WHEN", line.options.when,
      "the backup's number in 'tarnova-host backups' (1, the newest, by default) or "
      "its time, YYYYMMDD-HHMMSS");
  AddBackupFileOptions(line);
  line.command->add_flag("-n,--dry-run", line.options.dry_run,
                         "say what would be put back, and change no file");
  // The pointer is needed only to declare the exclusion below. Giving both flags is then a usage
  // error, so the options never ask for each file alone at once; giving neither leaves both flags
  // false.
  CLI::Option* only_device = line.command->add_flag("--only-device", line.options.only_device,
                                                    "put back the device file alone");
  line.command
      ->add_flag("--only-collection", line.options.only_collection, "put back the collection alone")
      ->excludes(only_device);
  AddWaitOption(*line.command, line.lock_wait_seconds,
                "how long to wait for a sync of the same collection or device to finish, from 0 "
                "to 3600");
}

}  // namespace tarnova
