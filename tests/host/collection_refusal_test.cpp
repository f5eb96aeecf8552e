/*
 * Builds collection bytes in memory, passes them through CheckCollection and hands the result to
 * CollectionRefusal, then looks for phrases in the message that comes back. Records end in CRLF
 * or, to provoke a refusal, in LF alone. A title may also hold an LF of its own, which shifts the
 * line numbers but must not be reported. The expected phrases cover the lines named, the
 * conversion command offered and the quoting of the path.
 */
#include "host/collection_refusal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace tarnova {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A record line of 30 fields, without its line end; `title` as it is written.
std::string Record(const std::string& title = "T") {
  // Six fields stand here and the loop adds fields 7 to 30. An LF in the title stays inside its
  // quotes, so one record then spans two lines.
  std::string line = "1,0x0000,\"k\",\"" + title + "\",\"\",\"~\"";
  for (int field = 7; field <= 30; ++field) line += ",\"\"";
  return line;
}

TEST(CollectionRefusalTest, NamesTheLinesAndAConversionThatKeepsValuesLineBreaks) {
  struct Case {
    const char* label;
    std::string bytes;
    std::string path;
    std::vector<std::string> said;
    // Phrases that would mislead in this case: unix2dos, for one, would also convert the line
    // break inside a value.
    std::vector<std::string> not_said;
  };
  const std::string r = Record(), value_break = Record("a\nb");
  std::string alternate;  // more ranges than are kept, and a value's own line break
  for (size_t i = 0; i <= CollectionCheck::kMaxRanges; ++i) alternate += r + "\n" + r + "\r\n";
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += r + "\n" + r + "\r\n";
  const Case cases[] = {
      {"one line",
       r + "\n" + r + "\r\n",
       "/c/TarnovaMain.cdb",
       {"the collection /c/TarnovaMain.cdb has line 1 ending with a line feed (LF) alone",
        "a sync would read line 1 and line 2 as one. Convert",
        "unix2dos /c/TarnovaMain.cdb, or sed -i 's/\\r*$/\\r/' /c/TarnovaMain.cdb"},
       {"and so on"}},
      {"a path that the shell would split",
       r + "\n" + r + "\n" + r,
       "/my books/it's.cdb",
       {"has lines 1-2 ending", "and so on", "unix2dos '/my books/it'\\''s.cdb'"},
       {}},
      {"a value's own line break",
       value_break + "\r\n" + r + "\n" + r + "\n" + r + "\r\n",
       "/c.cdb",
       {"has lines 3-4 ending", "read line 3 and line 4 as one",
        "sed -i '3,4s/\\r*$/\\r/' /c.cdb (only those lines"},
       {"unix2dos"}},
      {"more lines than the message names",
       value_break + "\r\n" + ten,
       "/c.cdb",
       {"lines 3, 5, 7, 9, 11, 13, 15, 17 and 2 more ending",
        "sed -i '3s/\\r*$/\\r/;5s/\\r*$/\\r/;7s", ";21s/\\r*$/\\r/' /c.cdb"},
       {"unix2dos"}},
      {"more lines than are kept",
       value_break + "\r\n" + alternate,
       "/c.cdb",
       {"lines 3, 5, 7, 9, 11, 13, 15, 17 and 57 more ending", "only the line ends outside"},
       {"sed", "unix2dos"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::optional<std::string> refusal = CollectionRefusal(CheckCollection(c.bytes), c.path);
    // Stops the test here, because the checks below dereference the optional.
    ASSERT_TRUE(refusal.has_value());
    for (const std::string& text : c.said) EXPECT_THAT(*refusal, HasSubstr(text));
    for (const std::string& text : c.not_said) EXPECT_THAT(*refusal, Not(HasSubstr(text)));
  }
}

TEST(CollectionRefusalTest, ALineFeedThatRunsNothingTogetherIsNoRefusal) {
  // The last line ends with LF alone, and a value holds one of its own: nothing is misread.
  EXPECT_EQ(CollectionRefusal(CheckCollection(Record("a\nb") + "\r\n" + Record() + "\n"), "/c"),
            std::nullopt);
}

}  // namespace
}  // namespace tarnova
