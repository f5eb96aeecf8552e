/*
 * Checks the header text that HeaderBuilder makes from the lines of an existing file. Header()
 * splits the file text, feeds the lines to Add() until one is refused, and takes the result from
 * Finish(), which appends the field descriptions still lacking. The table pairs file texts with
 * the exact header expected.
 */
#include "pcdb/cdb_header.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "support/cdb_text.h"
#include "support/record_lines.h"

namespace tarnova {
namespace {

// ---- The header block.

// Descriptions first to last, each line with CR LF.
std::string Descriptions(int first, int last, const std::string& type = "S",
                         const std::string& size = "0") {
  return testing::FieldDescriptions(first, last, type, size);
}

// Finish() puts no line end after its last line, while the expected texts are built from whole
// lines, so their final CR LF is taken off here.
std::string WithoutLastCrLf(std::string text) {
  if (text.ends_with("\r\n")) text.resize(text.size() - 2);
  return text;
}

// Add() answers false at the first line outside the header, and nothing after it is handed over: a
// #RECCNT line below a record has no effect.
std::string Header(const std::string& file, int64_t records, int16_t fields = 28) {
  HeaderBuilder header(records, fields);
  for (const std::string& line : testing::SplitLines(file)) {
    if (!header.Add(line)) break;
  }
  return header.Finish("S");
}

TEST(HeaderTest, BringsTheHeaderUpToDate) {
  struct Case {
    const char* name;
    std::string file;
    int64_t records;
    std::string expected;
  };
  // The last line as rewritten decides where the added descriptions start, by the number in its
  // ninth and tenth characters: #FLDCNT: 28 gives 2, so they start at 3, and #RECCNT: 40000 gives
  // 4, so they start at 5. Repeats are dropped after rewriting and only next to each other, so two
  // #SYNCMODE lines become one while a later #A stays.
  const Case cases[] = {
      {"complete header",
       "#RECCNT: 12\r\n#SYNCMODE: X\r\n#FLDCNT: 28\r\n" + Descriptions(1, 28, "N", "40") +
           "1,0x0000,\"k\"\r\n",
       3,
       WithoutLastCrLf("#RECCNT: 3\r\n#SYNCMODE: MERGE\r\n#FLDCNT: 28\r\n" +
                       Descriptions(1, 28, "N", "40"))},
      {"26 descriptions",
       "#RECCNT: 1\r\n#SYNCMODE: X\r\n#FLDCNT: 26\r\n" + Descriptions(1, 26, "N"), 0,
       WithoutLastCrLf("#RECCNT: 0\r\n#SYNCMODE: MERGE\r\n#FLDCNT: 28\r\n" +
                       Descriptions(1, 26, "N") + Descriptions(27, 28))},
      {"no sync mode line", "#RECCNT: 1\r\n#FLDCNT: 28\r\n" + Descriptions(1, 28), 2,
       WithoutLastCrLf("#RECCNT: 2\r\n#FLDCNT: 28\r\n" + Descriptions(1, 28))},
      {"repeated lines", "#A\r\n#A\r\n#SYNCMODE: X\r\n#SYNCMODE: Y\r\n#A\r\n" + Descriptions(1, 28),
       0, WithoutLastCrLf("#A\r\n#SYNCMODE: MERGE\r\n#A\r\n" + Descriptions(1, 28))},
      {"first line not a header line", "1,0x0000,\"k\"\r\n#RECCNT: 3\r\n", 1,
       WithoutLastCrLf(Descriptions(1, 28))},
      {"empty file", "", 0, WithoutLastCrLf(Descriptions(1, 28))},
      {"empty line ends the header", "#A\r\n\r\n#FLDNUM:1 TYPE:S SIZE:0\r\n", 0,
       WithoutLastCrLf("#A\r\n" + Descriptions(1, 28))},
      {"description number with a blank", "#FLDNUM:7 TYPE:S SIZE:0\r\n", 0,
       WithoutLastCrLf("#FLDNUM:7 TYPE:S SIZE:0\r\n" + Descriptions(8, 28))},
      {"number read from a field count line", "#FLDCNT: 5\r\n", 0,
       WithoutLastCrLf("#FLDCNT: 28\r\n" + Descriptions(3, 28))},
      {"no digits in the last line", "#SYNCMODE: FULL\r\n", 0,
       WithoutLastCrLf("#SYNCMODE: MERGE\r\n" + Descriptions(1, 28))},
      {"keys compared with regard to case", "#reccnt: 9\r\n#SYNCMODE:X\r\n", 4,
       WithoutLastCrLf("#reccnt: 9\r\n#SYNCMODE: MERGE\r\n" + Descriptions(1, 28))},
      {"lines below the records are not header lines", "#RECCNT: 1\r\nrecord\r\n#X\r\n", 40000,
       WithoutLastCrLf("#RECCNT: 40000\r\n" + Descriptions(5, 28))},
      {"lone LF inside a header line", "#A\nB\r\n" + Descriptions(1, 28), 0,
       WithoutLastCrLf("#A\nB\r\n" + Descriptions(1, 28))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Header(c.file, c.records), c.expected);
  }
}

TEST(HeaderTest, FieldCountBoundsTheDescriptions) {
  EXPECT_EQ(Header("#FLDNUM:1 TYPE:X SIZE:0\r\n", 0, 2),
            "#FLDNUM:1 TYPE:X SIZE:0\r\n#FLDNUM:2 TYPE:S SIZE:0");
  // A number past the field count adds nothing: 30 is kept as it stands and no description is
  // appended.
  EXPECT_EQ(Header("#FLDNUM:30 TYPE:X SIZE:0\r\n", 0, 28), "#FLDNUM:30 TYPE:X SIZE:0");
  EXPECT_EQ(Header("", 0, 0), "");
}

}  // namespace
}  // namespace tarnova
