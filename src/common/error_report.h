// The error report box that the loader shows before it abandons a load.
#pragma once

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

}  // namespace tarnova
