/*
 * Reads the registry values that steer a sync, remembers where each came from, and puts that into
 * words for the user. ReadRunSettings fills a RunSettings, and the other functions draw on it
 * without reading the registry again. Each reading carries how far the lookup got (no file, no
 * key, no value, or a value), and the messages are chosen by that state rather than by the text.
 * Explaining a skip relies on the outcome the caller passes or implies; the checks themselves are
 * not repeated here.
 */
#include "host/settings.h"

#include <cctype>

#include "common/paths.h"
#include "common/registry.h"
#include "common/settings.h"
#include "platform/error.h"
#include "sync/sync_run.h"

namespace tarnova {
namespace {

// Looks one value up in steps and stops at the first thing missing. `fallback` stands when the
// file or the key is absent, but a key without the value gives empty text: install_type reads "na"
// with no registry file, and "" with a key that lacks it.
SettingReading ReadSetting(System& system, const RunSettings& settings, const std::string& name,
                           const std::string& fallback) {
  SettingReading reading{name, SettingReading::Found::kNoRegistryFile, 0, fallback};
  if (!settings.registry_exists) return reading;
  const RegistryRead read = system.ReadRegistry(kHkeyCurrentUser, SettingsKeyPath(), name);
  if (!read.key_opened) {
    reading.found = SettingReading::Found::kNoKey;
    return reading;
  }
  if (read.status != kRegistrySuccess) {
    reading.found = SettingReading::Found::kNoValue;
    reading.text.clear();
    return reading;
  }
  // The first read told whether the key and the value are there, and the type; the text comes from
  // a second read through ReadRegistryValue.
  reading.found = SettingReading::Found::kValue;
  reading.type = read.type;
  try {
    reading.text =
        RegistryValueText(ReadRegistryValue(system, kHkeyCurrentUser, SettingsKeyPath(), name));
  } catch (const Error& error) {
    reading.text = "(unreadable: " + error.description() + ")";
  }
  return reading;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string Origin(const RunSettings& settings, const SettingReading& reading) {
  switch (reading.found) {
    case SettingReading::Found::kNoRegistryFile:
      return "default: there is no registry file " + settings.registry_file;
    case SettingReading::Found::kNoKey:
      return "default: " + settings.registry_file + " has no key " + settings.key;
    // Called "empty" and not "default", since ReadSetting drops the fallback in this case.
    case SettingReading::Found::kNoValue:
      return "empty: the key " + settings.key + " in " + settings.registry_file +
             " has no such value";
    case SettingReading::Found::kValue:
      return RegistryTypeName(reading.type) + ", from " + settings.key + " in " +
             settings.registry_file;
  }
  return "";
}

}  // namespace

RunSettings ReadRunSettings(System& system, const std::string& registry_file, bool registry_exists,
                            const std::optional<std::string>& documents) {
  RunSettings settings;
  settings.registry_file = registry_file;
  // Must be set before the ReadSetting calls below, which return the fallback at once while it is
  // false.
  settings.registry_exists = registry_exists;
  settings.key = "HKEY_CURRENT_USER\\" + SettingsKeyPath();
  settings.install_type = ReadSetting(system, settings, "install_type", "na");
  settings.data_path = ReadSetting(system, settings, "data_path", "");
  settings.documents = FindDocumentsFolder(documents);
  settings.data_folder_from_setting = DataPathNamesFolder(settings.data_path.text);
  try {
    // `documents` is not passed on here, so `system` must have been made with the same documents
    // folder; otherwise the folder reported and the data folder could disagree. On an error
    // data_folder stays nullopt, and FormatSettings leaves out the lines that depend on it.
    settings.data_folder = ResolveDataPath(system);
  } catch (const Error&) {
    // No documents folder: FormatSettings says so.
  }
  return settings;
}

std::string RegistryTypeName(uint32_t type) {
  switch (type) {
    case kRegSz:
      return "REG_SZ";
    case kRegExpandSz:
      return "REG_EXPAND_SZ";
    case kRegBinary:
      return "REG_BINARY";
    case kRegDword:
      return "REG_DWORD";
    case kRegMultiSz:
      return "REG_MULTI_SZ";
    default:
      // Types without a name here are shown by their decimal number, so 11 gives "type 11".
      return "type " + std::to_string(type);
  }
}

std::vector<std::string> DataPathWarnings(const std::string& value) {
  std::vector<std::string> warnings;
  // Also guards the indexing below: a value that passes has at least four characters, so back()
  // and value[0] to value[2] exist. A shorter value is not used as a folder and needs no warning.
  if (!DataPathNamesFolder(value)) return warnings;
  const std::string setting = "data_path " + Quoted(value);
  // The file name is appended directly, so "/srv/books" leads to a file in /srv whose name begins
  // with "books", not to one inside that folder.
  if (value.back() != '/') {
    warnings.push_back(setting + " does not end with '/': the run uses it as it is and looks for " +
                       Quoted(value + CollectionFileName()));
  }
  // The cast is needed because isalpha is undefined for a negative char, which a byte of a UTF-8
  // name can be. "D:\Books" gets this warning and the one about the missing '/', but not the one
  // about '\\', which the else keeps for other values.
  if (std::isalpha(static_cast<unsigned char>(value[0])) && value[1] == ':' &&
      (value[2] == '\\' || value[2] == '/')) {
    warnings.push_back(setting +
                       " is a Windows drive path, which names no folder here; give the "
                       "collection's folder on this system");
  } else if (value.find('\\') != std::string::npos) {
    warnings.push_back(setting +
                       " holds '\\', which separates no folders here; write the folder with '/'");
  }
  if (value[0] == '~') {
    warnings.push_back(setting +
                       " begins with '~', which the registry does not expand; write the "
                       "folder out in full");
  }
  return warnings;
}

// Takes it as given that the run was skipped for its install type and does not compare the text
// with "BB", so call it only after that outcome.
std::string InstallTypeSkipReason(const RunSettings& settings) {
  const SettingReading& reading = settings.install_type;
  std::string what;
  switch (reading.found) {
    case SettingReading::Found::kNoRegistryFile:
      return "install_type is not \"BB\": there is no registry file " + settings.registry_file;
    case SettingReading::Found::kNoKey:
      return "install_type is not \"BB\": " + settings.registry_file + " has no key " +
             settings.key;
    case SettingReading::Found::kNoValue:
      return "install_type is not \"BB\": the key " + settings.key + " in " +
             settings.registry_file + " has no install_type value";
    // Only a value that was found has a text and a type to quote, which the return below does.
    case SettingReading::Found::kValue:
      break;
  }
  return "install_type is " + Quoted(reading.text) + ", not \"BB\" (" +
         RegistryTypeName(reading.type) + " of " + settings.key + " in " + settings.registry_file +
         ")";
}

std::string SkipReason(RunOutcome outcome, const RunSettings& settings,
                       const std::string& collection, const std::string& device) {
  switch (outcome) {
    case RunOutcome::kInstallTypeSkipped:
      return InstallTypeSkipReason(settings);
    case RunOutcome::kNoPcDatabase: {
      std::string from = settings.data_folder_from_setting
                             ? "data_path of " + settings.registry_file
                             : "the documents folder";
      // Where the documents folder was found matters only when it supplied the data folder; with
      // data_path in charge it would mislead.
      if (!settings.data_folder_from_setting && settings.documents) {
        from += ", from " + settings.documents->source;
      }
      return "no collection at " + collection + " (the folder comes from " + from + ")";
    }
    case RunOutcome::kCompanionRunning:
      return std::string("the PC companion is running (a window titled \"") + ProductName +
             " Plus\" is open); close it and sync again";
    case RunOutcome::kNoDeviceDatabase:
      return "the handheld " + device + " has no " + ProductName +
             " database; install the application on the handheld first";
    default:
      return "";
  }
}

std::string FormatSettings(const RunSettings& settings) {
  std::string out;
  const auto line = [&out](const std::string& name, const std::string& value,
                           const std::string& origin) {
    // Pads the name to 14 columns: "key" gets 11 spaces and "registry file" gets one. A name of 14
    // characters or more gets one space too, as the unsigned subtraction would otherwise wrap
    // round to a huge count.
    out += name + std::string(name.size() < 14 ? 14 - name.size() : 1, ' ') + value;
    if (!origin.empty()) out += "  (" + origin + ")";
    out += '\n';
  };
  line("registry file", settings.registry_file,
       settings.registry_exists ? "" : "does not exist: every value takes its default");
  line("key", settings.key, "");
  // A list of pointers, so that the readings are not copied.
  for (const SettingReading* reading : {&settings.install_type, &settings.data_path}) {
    line(reading->name, Quoted(reading->text), Origin(settings, *reading));
  }
  if (settings.documents) {
    line("documents", settings.documents->path, "from " + settings.documents->source);
  } else {
    line("documents", "(unknown)", "no --documents, $XDG_DOCUMENTS_DIR, user-dirs file or $HOME");
  }
  // Can be set while the documents folder is unknown, when data_path names the folder itself, so
  // it is tested apart from `documents`.
  if (settings.data_folder) {
    line("data folder", *settings.data_folder,
         settings.data_folder_from_setting
             ? "data_path"
             : "the documents folder and " + std::string(ProductName) +
                   "/, as data_path has fewer than four characters");
    line("collection", *settings.data_folder + CollectionFileName(), "");
    line("sync log", *settings.data_folder + LogFileName(), "");
  }
  for (const std::string& warning : DataPathWarnings(settings.data_path.text)) {
    out += "warning: " + warning + '\n';
  }
  return out;
}

}  // namespace tarnova
