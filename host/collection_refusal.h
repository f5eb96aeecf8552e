// Why tarnova-host will not sync a collection file: it is no collection, or it has lines that
// end with LF alone, which the add-in would read run together. Said so that the user can mend
// the file: which file, which lines, and what to do.
#pragma once

#include <optional>
#include <string>

#include "pcdb/collection_check.h"
#include "platform/system.h"

namespace tarnova {

// Reads the collection at `path` through `system`, in one pass, and returns why a sync must
// not use it; nullopt when it may. Throws Error when the file cannot be read.
std::optional<std::string> CollectionRefusal(System& system, const std::string& path);

// The same for a file already inspected.
std::optional<std::string> CollectionRefusal(const CollectionCheck& check, const std::string& path);

// `text` as one word of a shell command line, quoted where it needs to be.
std::string ShellWord(const std::string& text);

}  // namespace tarnova
