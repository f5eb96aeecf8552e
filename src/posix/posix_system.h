// The System of tarnova-host on POSIX: the registry is a .reg file read at start, the documents
// folder comes from XDG, the open windows are the titles the host was given, and message boxes
// are handed to the host.
//
// Months are named in English (the C locale), whatever the user's locale: the sync log's dates
// are read by support staff, who expect them so.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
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

// The System of tarnova-host.
std::unique_ptr<System> NewPosixSystem(PosixSystemOptions options);

// The Error for a failed file operation on `path`: ENOENT gives 53, or 76 when `folder_missing`;
// EACCES, EPERM and EROFS 70; ENOSPC and EDQUOT 61; anything else 75. The description names the
// path and the system's reason, where that says more than the number's own text.
Error FileError(int error, const std::string& path, bool folder_missing = false);

// Makes a name just made, moved or linked in the folder that holds `path` durable by syncing
// that folder; false when it cannot be opened or synced (some file systems refuse).
bool SyncFolderOf(const std::string& path);

}  // namespace tarnova
