/*
 * Checks splitting text at CR LF pairs and lowering its ASCII letters.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnova {
namespace {

TEST(TextTest, CrLfLinesEndEachLineAtCrLfOnly) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  // A lone CR or LF stays inside its line; an unended last line counts.
  const Case cases[] = {
      {"", {}},
      {"\r\n", {""}},
      {"one\r\ntwo\r\n", {"one", "two"}},
      {"one\r\ntwo", {"one", "two"}},
      {"one\ntwo\r\n", {"one\ntwo"}},
      {"one\r\r\n\r\n", {"one\r", ""}},
      {std::string("a\0b\r\n", 5), {std::string("a\0b", 3)}},
  };
  for (const Case& c : cases) EXPECT_EQ(CrLfLines(c.text), c.lines) << c.text;
}

TEST(TextTest, AsciiLowerFoldsAsciiLettersOnly) {
  // The characters @, [ and { border the letter ranges.
  EXPECT_EQ(AsciiLower("Tarnova MAIN \xC4\xD6 z@[`{"), "tarnova main \xC4\xD6 z@[`{");
}

}  // namespace
}  // namespace tarnova
