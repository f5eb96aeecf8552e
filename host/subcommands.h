// The command line of each tarnova-host command: the options as CLI11 fills them, with what
// is needed to read them after parsing, and the function that declares each command's options.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

#include "host/check_command.h"
#include "host/restore_command.h"
#include "host/sync_command.h"

namespace tarnova {

// The default registry file, tarnova-host/registry.reg in $XDG_CONFIG_HOME, else in
// $HOME/.config; empty when neither says where it is.
std::string DefaultRegistryPath();

// What the exit status of a sync says, for the help.
inline constexpr const char* kExitStatusHelp =
    "Exit status of sync: 0 synced or nothing to sync; 1 failed; 2 a usage error, an input that "
    "cannot be used, or another sync running (nothing written); 3 skipped at one of the run's "
    "checks (install type, no collection, companion running, no device database); 128 + N when "
    "signal N ended it.";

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

void AddSyncCommand(CLI::App& app, SyncCommandLine& line);
void AddCheckCommand(CLI::App& app, CheckCommandLine& line);
void AddInfoCommand(CLI::App& app, InfoCommandLine& line);
void AddConfigureCommand(CLI::App& app, ConfigureCommandLine& line);
void AddDeviceCommand(CLI::App& app, DeviceCommandLine& line);
void AddBackupsCommand(CLI::App& app, BackupsCommandLine& line);
void AddRestoreCommand(CLI::App& app, RestoreCommandLine& line);

}  // namespace tarnova
