// The files a sync names, each in one role: the device file, the collection, the sync log, the
// registry file, the outputs of --log, --trace and --boxes, and the backups. A file in two
// roles would be written as one and lost as the other (a device file that is the sync log is
// emptied by the log), so a run whose files are not all different is not made.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarnova {

struct FileRole {
  std::string role;  // "the device file", "the --trace file", ...
  std::string path;  // as given
};

// Follows the symbolic links of a path to the name they end at (System::ResolveLinks).
using LinkResolver = std::function<std::string(const std::string&)>;

// The first two of `roles` that are one file, as "ROLE (PATH) and ROLE (PATH)"; nullopt when
// all are different. Two existing files are one when they share a device and an inode (links
// and other names followed); a file not yet made is one with another when both resolve to the
// same absolute path. A character device or a FIFO holds nothing to lose (/dev/null as two
// outputs), so it clashes with nothing. A path that names a backup of a file of
// `backed_up` ("NAME.STAMP.bak" beside it, or beside the file its links lead to) is in the
// role "a backup of ROLE" as well. `resolve` is called at most once for each path.
std::optional<std::string> SharedFile(const std::vector<FileRole>& roles,
                                      const std::vector<FileRole>& backed_up,
                                      const LinkResolver& resolve);

}  // namespace tarnova
