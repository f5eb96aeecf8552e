// Settings that would make a sync leave a folder or a log where no collection is: values the run
// uses as they stand, as the add-in does on Windows, but which name no data folder here. The run
// is not changed; tarnova-host declines to start it, so that nothing is left behind.
#pragma once

#include <optional>
#include <string>

#include "host/settings.h"
#include "platform/system.h"

namespace tarnova {

// Why a sync should not start, or nothing. `data_path` is the data folder as the run resolves
// it. Refused, when the data folder does not exist and the run would make it: a data_path of a
// Windows drive or with a backslash (a folder of that very name would be made), and a documents
// folder that is a Tarnova folder already (Tarnova/Tarnova/ would be made); and a data_path
// without its trailing '/' that leads to no collection (its log would be written beside the
// folder it names). A data folder that exists is used as it is.
std::optional<std::string> StrayDataFolderRefusal(System& posix, const RunSettings& settings,
                                                  const std::string& data_path);

}  // namespace tarnova
