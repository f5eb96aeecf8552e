/*
 * Checks what CheckCollection() finds in the bytes of a file: whether they hold a collection at
 * all, and which lines end with an LF alone and so run into the next one. Two ways of counting
 * meet here. Header and record lines are counted as the loader splits them, at CR or CR LF, while
 * the ranges of LF-ended lines count line feeds. The piecewise test feeds the same bytes to
 * CollectionChecker in parts and expects an equal result from Finish().
 */
#include "pcdb/collection_check.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tarnova {
namespace {

using namespace std::string_literals;
using Verdict = CollectionCheck::Verdict;

const std::string kHeader = "#TARNOVA PLUS COLLECTION\r\n#RECCNT: 3\r\n#FLDCNT: 28\r\n";

// A record line of 30 fields as the companion writes it, without its line end; `title` stands
// as it is written, inside its quotation marks.
std::string Record(const std::string& id, const std::string& title = "T",
                   const std::string& status = "0x0000") {
  // These are fields 1 to 6, the first two without quotation marks; the loop adds the empty fields
  // 7 to 30.
  std::string line = id + "," + status + ",\"k" + id + "\",\"" + title + "\",\"\",\"~\"";
  for (int field = 7; field <= 30; ++field) line += ",\"\"";
  return line;
}

std::string Fixture(const std::string& name) {
  // Binary mode keeps CR LF as two bytes on Windows too; text mode would turn it into LF and hide
  // what these tests look for.
  std::ifstream in(std::string(TARNOVA_FIXTURES) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every CR LF made LF, as dos2unix does.
std::string Dos2Unix(std::string text) {
  for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
  return text;
}

// The defaults are those of a collection with nothing to report, which is what a case written as
// {} expects.
struct Expected {
  Verdict verdict = Verdict::kCollection;
  std::vector<LineRange> lf_ends = {};
  // Counts the LF ends that a # line or a record follows; first_run_together is the line of the
  // first such LF, 0 if there is none. Five lines ended by LF give 4, as nothing follows the
  // fifth.
  int64_t run_together = 0;
  int64_t first_run_together = 0;
};

TEST(CollectionCheckTest, FindsLineEndsThatRunLinesTogether) {
  struct Case {
    const char* label;
    std::string bytes;
    Expected expected;
  };
  const std::string r1 = Record("1"), r2 = Record("2"), r3 = Record("3");
  // An LF inside a quoted value is text. One outside is listed in lf_ends whatever follows, but
  // adds to run_together only before a # line or text shaped as a record: 2,0x00G0 after an LF is
  // listed yet not counted, since G is no hexadecimal digit.
  const Case cases[] = {
      {"as the companion writes it", kHeader + r1 + "\r\n" + r2 + "\r\n", {}},
      {"lines ended by CR alone", kHeader + r1 + "\r" + r2 + "\r", {}},
      {"no line end after the last record", kHeader + r1 + "\r\n" + r2, {}},
      {"a value's own line break", kHeader + Record("1", "one\ntwo") + "\r\n", {}},
      // Inside quoted fields whatever follows the break is text, even text shaped as a record.
      {"a value's line break before text shaped as a record",
       kHeader + Record("1", "one\n2,0x0000,\"\"k\"\"") + "\r\n",
       {}},
      {"a line break after a doubled quotation mark",
       kHeader + Record("1", "a\"\"\nb") + "\r\n",
       {}},
      {"a line break after a quotation mark and comma in a value",
       kHeader + Record("1", "a\",\nb") + "\r\n",
       {}},
      {"every line ended by LF",
       Dos2Unix(kHeader + r1 + "\r\n" + r2 + "\r\n"),
       {Verdict::kCollection, {{1, 5}}, 4, 1}},
      {"two lines added with echo",
       kHeader + r1 + "\r\n" + r2 + "\n" + r3 + "\n",
       {Verdict::kCollection, {{5, 6}}, 1, 5}},
      {"a record added to a file without a last line end",
       kHeader + r1 + "\n" + r2,
       {Verdict::kCollection, {{4, 4}}, 1, 4}},
      {"a blank line ended by LF before a record",
       kHeader + r1 + "\r\n\n" + r2 + "\r\n",
       {Verdict::kCollection, {{5, 5}}, 1, 5}},
      {"header lines ended by LF",
       "#A\n#B\r\n" + r1 + "\r\n",
       {Verdict::kCollection, {{1, 1}}, 1, 1}},
      // A header line has no quoted fields, whatever it holds.
      {"a header line shaped as a record, before an LF",
       kHeader + "#1,0x0000,\"a\n#b\r\n" + r1 + "\r\n",
       {Verdict::kCollection, {{4, 4}}, 1, 4}},
      {"a # line after a record, on an LF",
       kHeader + r1 + "\n#note\r\n",
       {Verdict::kCollection, {{4, 4}}, 1, 4}},
      // The loader takes such text into the record's last field, as it always has: no record
      // is lost, and the line is named all the same.
      {"text that is no record after an LF",
       kHeader + r1 + "\nsome words\r\n",
       {Verdict::kCollection, {{4, 4}}, 0, 0}},
      {"a last line ended by LF alone",
       kHeader + r1 + "\r\n" + r2 + "\n",
       {Verdict::kCollection, {{5, 5}}, 0, 0}},
      {"LF after the bare fields",
       kHeader + r1 + "\r\n1,0x0000\n" + r2 + "\r\n",
       {Verdict::kCollection, {{5, 5}}, 1, 5}},
      {"a status of another shape after the LF",
       kHeader + r1 + "\n2,0x00G0,\"k\"\r\n",
       {Verdict::kCollection, {{4, 4}}, 0, 0}},
      {"the companion's fixture with a value's line break", Fixture("cdb/collection.cdb"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const CollectionCheck check = CheckCollection(c.bytes);
    EXPECT_EQ(check.verdict, c.expected.verdict);
    EXPECT_EQ(check.lf_ends, c.expected.lf_ends);
    EXPECT_EQ(check.lf_end_lines, CollectionCheck::LinesIn(c.expected.lf_ends));
    EXPECT_EQ(check.run_together, c.expected.run_together);
    EXPECT_EQ(check.first_run_together, c.expected.first_run_together);
    // Each case here is a collection by its verdict, so refusal rests on run_together alone: a
    // last line ended by LF is named and the file still accepted.
    EXPECT_EQ(check.refused(), c.expected.run_together > 0);
  }
}

TEST(CollectionCheckTest, AConvertedFixtureNamesEveryLineButTheValuesOwnBreak) {
  // The fixture's third record holds a line break of its own: its line is not one to convert.
  const std::string lf = Dos2Unix(Fixture("cdb/collection.cdb"));
  const CollectionCheck check = CheckCollection(lf);
  EXPECT_EQ(check.lf_ends, (std::vector<LineRange>{{1, 33}, {35, 36}}));
  EXPECT_EQ(check.first_run_together, 1);
  EXPECT_TRUE(check.refused());
  // Read as the loader reads it, the file is one header line.
  EXPECT_EQ(check.header_lines, 1);
  EXPECT_EQ(check.record_lines, 0);
}

TEST(CollectionCheckTest, TellsACollectionFromOtherFiles) {
  struct Case {
    const char* label;
    std::string bytes;
    Verdict verdict;
    // record_lines counts the lines that the loader's rule takes for records, and layout_lines
    // those among them that start with an unquoted identifier and a status of 0x and four
    // hexadecimal digits. first_stray_line is the first without that layout, 0 if there is none.
    int64_t header_lines, record_lines, layout_lines;
    int64_t first_nul_line = 0;
    int64_t first_stray_line = 0;
  };
  const std::string r1 = Record("1"), r2 = Record("2");
  // kNoRecordLayout goes with files whose record lines all lack the layout; a stray line among
  // good ones leaves the verdict at kCollection and is only numbered. Without record lines, a file
  // is a collection if it has a header and empty otherwise. The binary texts use the s suffix
  // because a plain literal would end at its first NUL, and \x7F stands apart from ELF because E
  // would be read as another hexadecimal digit.
  const Case cases[] = {
      {"a collection", kHeader + r1 + "\r\n" + r2 + "\r\n", Verdict::kCollection, 3, 2, 2},
      {"a header and no record", kHeader, Verdict::kCollection, 3, 0, 0},
      {"records without a header", r1 + "\r\n", Verdict::kCollection, 0, 1, 1},
      {"a padded identifier and every status",
       Record("3         ") + "\r\n" + Record("4", "", "0x0002") + "\r\n" +
           Record("5", "", "0xABcd") + "\r\n",
       Verdict::kCollection, 0, 3, 3},
      {"one line of another shape among records", kHeader + r1 + "\r\nstray text\r\n" + r2 + "\r\n",
       Verdict::kCollection, 3, 3, 2, 0, 5},
      {"a header line shaped as a record", "#1,0x0000,\"k\"\r\n", Verdict::kCollection, 1, 0, 0},
      {"an identifier of 40 characters", std::string(40, '7') + ",0x0000,\"k\"\r\n",
       Verdict::kCollection, 0, 1, 1},
      {"an empty file", "", Verdict::kEmpty, 0, 0, 0},
      {"blank and short lines", "\r\n\r\nab\r\n \r\n", Verdict::kEmpty, 0, 0, 0},
      {"a byte-order mark alone", "\xEF\xBB\xBF", Verdict::kEmpty, 0, 0, 0},
      {"the first bytes of a byte-order mark", "\xEF\xBB", Verdict::kEmpty, 0, 0, 0},
      {"a binary file",
       "\x7F"
       "ELF\x02\x01\x01\0\0\0"s,
       Verdict::kBinary, 0, 0, 0, 1},
      {"a NUL in a late line", kHeader + r1 + "\r\n" + "2,0x0000,\"a\0b\"\r\n"s, Verdict::kBinary,
       3, 1, 1, 5},
      {"a CSV file", "Title,Author,Year\r\nDune,\"Herbert, Frank\",1965\r\n",
       Verdict::kNoRecordLayout, 0, 2, 0, 0, 1},
      {"a CSV file with LF line ends", "Title,Author\nDune,Herbert\n", Verdict::kNoRecordLayout, 0,
       1, 0, 0, 1},
      {"a CSV file after a # line", "# books\r\nTitle,Author\r\n", Verdict::kNoRecordLayout, 1, 1,
       0, 0, 2},
      {"an identifier in quotation marks", "\"1\",0x0000,\"k\"\r\n", Verdict::kNoRecordLayout, 0, 1,
       0, 0, 1},
      {"a status of seven characters", "1,0x00000,\"k\"\r\n", Verdict::kNoRecordLayout, 0, 1, 0, 0,
       1},
      {"no identifier", ",0x0000,\"k\"\r\n", Verdict::kNoRecordLayout, 0, 1, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const CollectionCheck check = CheckCollection(c.bytes);
    EXPECT_EQ(check.verdict, c.verdict);
    EXPECT_EQ(check.refused(), c.verdict != Verdict::kCollection);
    EXPECT_EQ(check.first_nul_line, c.first_nul_line);
    if (c.verdict == Verdict::kBinary) continue;  // the rest is not read
    EXPECT_EQ(check.header_lines, c.header_lines);
    EXPECT_EQ(check.record_lines, c.record_lines);
    EXPECT_EQ(check.layout_lines, c.layout_lines);
    EXPECT_EQ(check.first_stray_line, c.first_stray_line);
  }
}

TEST(CollectionCheckTest, AByteOrderMarkIsNotPartOfTheFirstLine) {
  const std::string plain = kHeader + Record("1") + "\r\n";
  const CollectionCheck with_mark = CheckCollection("\xEF\xBB\xBF" + plain);
  EXPECT_TRUE(with_mark.byte_order_mark);
  EXPECT_EQ(with_mark.verdict, Verdict::kCollection);
  EXPECT_EQ(with_mark.header_lines, 3);
  EXPECT_EQ(with_mark.layout_lines, 1);
  EXPECT_FALSE(CheckCollection(plain).byte_order_mark);
  // A mark before records with LF line ends hides nothing.
  const CollectionCheck lf = CheckCollection("\xEF\xBB\xBF" + Dos2Unix(plain + Record("2")));
  EXPECT_EQ(lf.lf_ends, (std::vector<LineRange>{{1, 4}}));
  EXPECT_EQ(lf.first_run_together, 1);
  // The first two bytes of a mark, then others, are text of the first line.
  const CollectionCheck partial = CheckCollection("\xEF\xBB" + kHeader);
  // Taken as text, the two bytes keep the first line from starting with #, so the header is over
  // before it begins and the # lines after it are not counted.
  EXPECT_FALSE(partial.byte_order_mark);
  EXPECT_EQ(partial.header_lines, 0);
  EXPECT_EQ(partial.first_stray_line, 1);
}

// Each LF closes a line, and text after the last one counts as one more, so a lone CR adds
// nothing: a\rb\r is one line.
TEST(CollectionCheckTest, LinesAreCountedByLineFeeds) {
  EXPECT_EQ(CheckCollection("").lines, 0);
  EXPECT_EQ(CheckCollection("a").lines, 1);
  EXPECT_EQ(CheckCollection("a\r\n").lines, 1);
  EXPECT_EQ(CheckCollection("a\r\nb").lines, 2);
  EXPECT_EQ(CheckCollection("a\rb\r").lines, 1);
  EXPECT_EQ(CheckCollection("a\n\r\nb\n").lines, 3);
}

TEST(CollectionCheckTest, KeepsTheFirstRangesAndCountsTheRest) {
  // Every other line ends with LF alone: each is a range of its own.
  std::string bytes = kHeader;
  const size_t pairs = CollectionCheck::kMaxRanges + 10;
  for (size_t i = 0; i < pairs; ++i) bytes += Record("1") + "\n" + Record("2") + "\r\n";
  const CollectionCheck check = CheckCollection(bytes);
  ASSERT_EQ(check.lf_ends.size(), CollectionCheck::kMaxRanges);
  EXPECT_EQ(check.lf_ends.front(), (LineRange{4, 4}));
  EXPECT_EQ(check.lf_ends.back(), (LineRange{4 + 2 * int64_t{CollectionCheck::kMaxRanges - 1},
                                             4 + 2 * int64_t{CollectionCheck::kMaxRanges - 1}}));
  EXPECT_EQ(check.lf_end_lines, static_cast<int64_t>(pairs));
  EXPECT_FALSE(check.lf_ends_complete());
  EXPECT_EQ(check.run_together, static_cast<int64_t>(pairs));
}

// The file comes in pieces of any size: wherever it is cut, the findings are the same.
TEST(CollectionCheckTest, PiecesCutAnywhereFindTheSame) {
  // The title holds a doubled quotation mark, an LF, and a quotation mark and comma before another
  // LF, so some cut falls inside each of the sequences that tell a value's text from its end.
  const std::string r1 = Record("1", "a\"\"b\nc\",\nd"), r2 = Record("2");
  const std::string inputs[] = {
      "\xEF\xBB\xBF" + kHeader + r1 + "\r\n" + r2 + "\r\n",
      Dos2Unix(kHeader + r1 + "\r\n" + r2 + "\r\n"),
      kHeader + r1 + "\r" + r2 + "\n\n" + r2 + "\r\n#x\n" + r1,
      "Title,Author\r\nDune,Herbert\n",
      kHeader + r1 + "\r\n2,0x0000,\"a\0b\"\r\n"s,
  };
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    const CollectionCheck whole = CheckCollection(input);
    for (size_t cut = 0; cut <= input.size(); ++cut) {
      CollectionChecker checker;
      checker.Feed(std::string_view(input).substr(0, cut));
      checker.Feed("");
      checker.Feed(std::string_view(input).substr(cut));
      ASSERT_EQ(checker.Finish(), whole) << "cut at " << cut;
    }
    CollectionChecker bytewise;
    // The view points at the loop's own copy of the byte, valid for this call only, so Feed() has
    // to keep what it needs by value.
    for (char c : input) bytewise.Feed(std::string_view(&c, 1));
    EXPECT_EQ(bytewise.Finish(), whole);
  }
}

}  // namespace
}  // namespace tarnova
