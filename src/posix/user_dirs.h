// The XDG user directories file, user-dirs.dirs, as xdg-user-dir reads it: the shell lines that
// xdg-user-dirs-update writes, one a directory:
//   XDG_DOCUMENTS_DIR="$HOME/Documents"    relative to the home folder
//   XDG_DOCUMENTS_DIR="/srv/docs"          absolute
// Inside the quotation marks a backslash escapes $, `, " and itself, as in the shell, and $HOME
// at the start is the only expansion. A later line for the same name wins; lines of any other
// form (comments among them) are passed over, as other readers of the file do.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnova {

// The folder that `content`, a user-dirs.dirs file, names for `name` (e.g. "XDG_DOCUMENTS_DIR"),
// with $HOME replaced by `home`; nullopt when no line names it, or when it is relative to the
// home folder and `home` is empty.
std::optional<std::string> UserDirFromFile(std::string_view content, std::string_view name,
                                           const std::string& home);

// The documents folder of the user-dirs file of this process's environment:
// $XDG_CONFIG_HOME/user-dirs.dirs, else $HOME/.config/user-dirs.dirs. Nullopt when the file
// does not exist, is not a regular file, is larger than 64 KiB, cannot be read, or names no
// documents folder.
std::optional<std::string> UserDirsDocumentsFolder();

}  // namespace tarnova
