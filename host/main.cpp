// tarnova-host: the desktop host, played on Linux. It creates the extension, calls it as the
// desktop host does, shows its progress and its message boxes on the terminal, and plays the
// handheld from an IPD backup file.
//
// Exit status: 0 when the run ended normally (synced, nothing to sync, a skip, the lock box);
// 1 when it failed; 2 for a usage error or an input file that cannot be read, before the
// add-in is called and with nothing written.

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
#include "host/ipd_device.h"
#include "host/ipd_listing.h"
#include "host/json_lines.h"
#include "posix/posix_system.h"
#include "posix/reg_file.h"

namespace tarnova {
namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

struct SyncOptions {
  std::string registry;
  std::optional<std::string> documents;
  std::string device = "device.ipd";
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

int RunSync(const SyncOptions& options) {
  PosixSystemOptions system_options;
  std::shared_ptr<IpdDevice> device;
  OutputFiles outputs;
  CallTrace trace;
  CallTrace* tracing = options.trace ? &trace : nullptr;
  // Inputs first: a file that cannot be read stops the run before anything is written.
  try {
    system_options.registry = RegFile::Load(options.registry);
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
  ConsoleBoxes boxes(stderr, progress.get(), outputs.boxes.get());
  system_options.documents_folder = options.documents;
  system_options.window_titles = options.windows;
  system_options.show_box = [&boxes](const std::string& title, const std::string& text,
                                     BoxIcon icon) { boxes.Show(title, text, icon); };
  PosixSystem system(std::move(system_options));

  int status = 0;
  {
    DIDiviCommon state;
    DIDiviTarnova extension(state, system);
    try {
      const RunResult result = extension.Process(progress, device->Access());
      progress->Interrupt();
      if (!options.quiet) Complain(OutcomeText(result.outcome));
      if (!result.succeeded()) status = kExitFailed;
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
  // A handheld keeps what the add-in did to it, also when the run failed part way.
  try {
    if (device->Save(system, options.device) && !options.quiet) {
      Complain("device written: " + options.device);
    }
  } catch (const Error& error) {
    Complain("the device file could not be written: " + error.description());
    status = kExitFailed;
  }
  if (!outputs.Close()) status = kExitFailed;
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
                   "the handheld, an IPD backup file; a missing file is a handheld "
                   "with an empty Tarnova database")
      ->type_name("FILE")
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
