// The settings a sync run reads, found the way the run finds them, with where each came from:
// for `info`, for the warnings before a run, and for saying why a run was skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/system.h"
#include "posix/posix_system.h"
#include "sync/sync_run.h"

namespace tarnova {

// One registry value of the settings key.
struct SettingReading {
  enum class Found { kNoRegistryFile, kNoKey, kNoValue, kValue };
  std::string name;
  Found found = Found::kNoRegistryFile;
  uint32_t type = 0;  // for kValue
  std::string text;   // the value as the run reads it: for kValue its text, else the default
};

struct RunSettings {
  std::string registry_file;
  bool registry_exists = false;
  std::string key;  // the full key path, "HKEY_CURRENT_USER\..."
  SettingReading install_type;
  SettingReading data_path;
  std::optional<DocumentsFolder> documents;
  // The data folder the run uses, and whether data_path chose it (else the documents folder).
  std::optional<std::string> data_folder;
  bool data_folder_from_setting = false;
};

// Reads the settings through `system` (whose registry is `registry_file`) as a run would.
RunSettings ReadRunSettings(System& system, const std::string& registry_file, bool registry_exists,
                            const std::optional<std::string>& documents);

// "REG_SZ" and the like, or "type N".
std::string RegistryTypeName(uint32_t type);

// What is odd about a data_path value that the run uses as it is (it has at least four
// characters): a missing trailing "/", a Windows drive path, a leading "~". Empty when nothing.
std::vector<std::string> DataPathWarnings(const std::string& value);

// Why a run skipped at the install type: the value read (or that it or the key is missing), the
// key and the registry file.
std::string InstallTypeSkipReason(const RunSettings& settings);

// Why a run that ended at one of its checks (`outcome`) was skipped, with what it found: the
// settings, the collection's path and the device file. Empty for any other outcome.
std::string SkipReason(RunOutcome outcome, const RunSettings& settings,
                       const std::string& collection, const std::string& device);

// The settings as `info` prints them: each value, its type and where it came from.
std::string FormatSettings(const RunSettings& settings);

}  // namespace tarnova
