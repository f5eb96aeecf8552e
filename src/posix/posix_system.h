// The System of tarnova-host on POSIX: the registry is a .reg file read at start, the documents
// folder comes from XDG, the open windows are the titles the host was given, and message boxes
// are handed to the host.
//
// Months are named in English (the C locale), whatever the user's locale: the sync log's dates
// are read by support staff, who expect them so.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "platform/system.h"
#include "posix/reg_file.h"

namespace tarnova {

struct PosixSystemOptions {
  RegFile registry;
  // The user's documents folder; when unset, $XDG_DOCUMENTS_DIR, else the XDG_DOCUMENTS_DIR of
  // the user-dirs file (posix/user_dirs.h), else $HOME/Documents.
  std::optional<std::string> documents_folder;
  // Titles of the top-level windows open on the desktop.
  std::vector<std::string> window_titles;
  // Shows a message box and returns when it is closed; boxes are dropped when unset.
  std::function<void(const std::string& title, const std::string& text, BoxIcon icon)> show_box;
  // The add-in's own file; when unset, the running executable.
  std::optional<std::string> library_path;
};

// The documents folder as PosixSystem finds it, and where it was found ("--documents" stands
// for `given`): for a host that explains its settings.
struct DocumentsFolder {
  std::string path;  // without a trailing separator
  std::string source;
};
std::optional<DocumentsFolder> FindDocumentsFolder(const std::optional<std::string>& given);

class PosixSystem : public System {
 public:
  explicit PosixSystem(PosixSystemOptions options);

  int32_t OpenRegistryKey(uint32_t root, const std::string& subkey,
                          RegistryKeyHandle* key) override;
  int32_t QueryRegistryValue(RegistryKeyHandle key, const std::string& name, uint32_t* type,
                             uint8_t* buffer, uint32_t* size) override;
  void CloseRegistryKey(RegistryKeyHandle key) override;

  char PathSeparator() const override { return '/'; }
  std::optional<std::string> SpecialFolder(int32_t folder) override;
  std::optional<std::string> FirstDirectoryEntry(const std::string& pattern) override;
  void MakeFolder(const std::string& path) override;
  std::string LibraryPath() override;

  std::unique_ptr<SequentialFile> OpenForReading(const std::string& path) override;
  std::unique_ptr<WritableFile> OpenForWriting(const std::string& path, bool append) override;
  std::unique_ptr<WritableFile> CreateExclusive(const std::string& path) override;
  void MoveIntoPlace(const std::string& source, const std::string& target) override;
  void RemoveFile(const std::string& path) override;
  std::string ResolveLinks(const std::string& path) override;
  void CheckWritable(const std::string& path) override;

  WindowHandle FindTopLevelWindow(const std::string& title) override;
  void ShowMessageBox(const std::string& title, const std::string& text, BoxIcon icon) override;

  LocalTime CurrentLocalTime() override;
  std::string AbbreviatedMonthName(int month) override;
  uint32_t LastSystemError() const override { return last_error_; }

 private:
  PosixSystemOptions options_;
  std::map<RegistryKeyHandle, const RegFile::Key*> open_keys_;
  RegistryKeyHandle next_key_ = 1;
  // The registry, folder and window calls here make no system call that can fail, so the code
  // they record is 0, as on a Windows machine where they succeed.
  uint32_t last_error_ = 0;
};

// The Error for a failed file operation on `path`: ENOENT gives 53, or 76 when `folder_missing`;
// EACCES, EPERM and EROFS 70; ENOSPC and EDQUOT 61; anything else 75. The description names the
// path and the system's reason.
Error FileError(int error, const std::string& path, bool folder_missing = false);

}  // namespace tarnova
