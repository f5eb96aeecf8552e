// The error report box that the loader shows before it abandons a load.
#pragma once

#include <cstdint>
#include <string>

#include "platform/error.h"
#include "platform/system.h"

namespace tarnova {

// Shows the box titled "Error" with the action, the failure's number and description, the
// details (may be empty) and where to get support; returns when the user closes it.
void ShowErrorReport(System& system, const std::string& action, const std::string& details,
                     const Error& failure);

// The text of that box.
std::string ErrorReportText(const std::string& action, const std::string& details,
                            const Error& failure);

// "Encountered an error during synchronization: (NUMBER) - TEXT": the sync error box's text, and
// the start of the log's error line, for a run's failure and for the host's own error string.
std::string SyncErrorMessage(int64_t number, const std::string& text);

}  // namespace tarnova
