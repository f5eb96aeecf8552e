/*
 * Checks the wording of the error report and then the message box that shows it. The expected text
 * is put together from the sentence naming the action, the middle lines listed per case, and the
 * support lines shared by the cases. The box test compares against ErrorReportText itself, so the
 * exact wording is pinned down by the first test alone.
 */
#include "common/error_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/settings.h"
#include "support/fake_system.h"

namespace tarnova {
namespace {

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  // The separator goes in front of every line but the first, so the text has no trailing line
  // break: {"a", "b"} gives "a\r\nb".
  for (size_t i = 0; i < lines.size(); ++i) text += (i == 0 ? "" : "\r\n") + lines[i];
  return text;
}

std::vector<std::string> SupportLines() {
  return {"",
          "If you continue to get this error,",
          std::string("check ") + VendorWebAddress + " for support on this product.",
          "",
          "If a solution cannot be found online,",
          std::string("then e-mail tech support at ") + VendorEmailAddress + "."};
}

// A number that is not negative is printed with an extra space where a minus sign would stand: "=
// 53" but "= -2147467259". Details bring their own blank line before them; empty details add
// neither.
TEST(ErrorReportTest, TextLineByLine) {
  const struct {
    Error failure;
    std::string details;
    std::vector<std::string> middle;  // the lines between the action and the support lines
  } cases[] = {
      {Error(kFileNotFound), "", {"", "ErrorCode =  53 (File not found)"}},
      {Error(0, "Nothing"), "", {"", "ErrorCode =  0 (Nothing)"}},
      {Error(-2147467259, "Unspecified error", "Host"),
       "line 12",
       {"", "ErrorCode = -2147467259 (Unspecified error)", "", "line 12"}},
      {Error(kTypeMismatch),
       "first\r\nsecond",
       {"", "ErrorCode =  13 (Type mismatch)", "", "first", "second"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines = {"An error occurred while loading data source 1."};
    lines.insert(lines.end(), c.middle.begin(), c.middle.end());
    const std::vector<std::string> support = SupportLines();
    lines.insert(lines.end(), support.begin(), support.end());
    EXPECT_EQ(ErrorReportText("loading data source 1", c.details, c.failure), JoinLines(lines))
        << c.failure.number();
  }
}

TEST(ErrorReportTest, ShownInABoxTitledErrorWithoutIcon) {
  testing::FakeSystem system;
  const Error failure(kDiskFull);
  ShowErrorReport(system, "saving", "details", failure);
  ASSERT_EQ(system.boxes().size(), 1u);
  EXPECT_EQ(system.boxes()[0].title, "Error");
  EXPECT_EQ(system.boxes()[0].icon, BoxIcon::kNone);
  EXPECT_EQ(system.boxes()[0].text, ErrorReportText("saving", "details", failure));
}

}  // namespace
}  // namespace tarnova
