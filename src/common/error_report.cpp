/*
 * Builds the wording of error messages and shows the load error box. The texts are composed apart
 * from the display, so they can be obtained without opening a box.
 */
#include "common/error_report.h"

#include "common/settings.h"
#include "platform/text.h"

namespace tarnova {

std::string ErrorReportText(const std::string& action, const std::string& details,
                            const Error& failure) {
  // The first CR LF ends the current line and the second leaves an empty one.
  const std::string blank_line = std::string(kCrLf) + kCrLf;
  // Zero and positive numbers carry a leading blank where a negative one has its sign.
  const std::string number = (failure.number() >= 0 ? " " : "") + std::to_string(failure.number());

  std::string text = "An error occurred while " + action + "." + blank_line;
  // 53 prints as "ErrorCode =  53" with two blanks, -5 as "ErrorCode = -5" with one.
  text += "ErrorCode = " + number + " (" + failure.description() + ")";
  // Empty details add no blank line either, so no gap is left.
  if (!details.empty()) text += blank_line + details;
  text += blank_line + "If you continue to get this error," + kCrLf;
  text += std::string("check ") + VendorWebAddress + " for support on this product." + blank_line;
  text += std::string("If a solution cannot be found online,") + kCrLf;
  text += std::string("then e-mail tech support at ") + VendorEmailAddress + ".";
  return text;
}

void ShowErrorReport(System& system, const std::string& action, const std::string& details,
                     const Error& failure) {
  system.ShowMessageBox("Error", ErrorReportText(action, details, failure), BoxIcon::kNone);
}

// The number gets no leading blank here, unlike in ErrorReportText: 53 gives "(53)".
std::string SyncErrorMessage(int64_t number, const std::string& text) {
  return "Encountered an error during synchronization: (" + std::to_string(number) + ") - " + text;
}

}  // namespace tarnova
