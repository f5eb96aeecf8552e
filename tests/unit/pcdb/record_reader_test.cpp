/*
 * Checks how one line of a collection file is split into column values, including lines that are
 * cut short or badly quoted. Most tests build a line, run it through `Parse` and compare the whole
 * set of columns with one from `ReadBack` or `Only`, so a stray value in a column nobody named
 * fails too. One test feeds several lines to a single `LineValues` to show that each starts
 * afresh. The last test calls `ParseInto` with its own buffers and holds the reader's claim about
 * a line against what `FormsLine` finds.
 */
#include "pcdb/record_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "pcdb/cdb_lines.h"
#include "pcdb/record_writer.h"
#include "support/record_lines.h"

namespace tarnova {
namespace {

using testing::Collect;
using testing::Columns;
using testing::kExample;
using testing::kExampleLine;
using testing::Layout;
using testing::Line;
using testing::LineValues;
using testing::Only;
using testing::Parse;
using testing::ReadBack;
using testing::Written;

// The three overrides are where reading differs from the values the line was formed from. An empty
// author between two others leaves no trace in the line, so the third one moves up to `Auth1`. An
// empty `Value` is written without its tilde and so comes back as no value at all.
TEST(RecordReaderTest, WorkedExampleLineReadsBackWithTheGapClosed) {
  Columns expected = ReadBack({});
  for (const auto& [name, value] : kExample) expected[name] = value;
  expected["Auth1"] = "Cid";
  expected["Auth2"] = "";
  expected["Value"] = std::nullopt;
  EXPECT_EQ(Parse(kExampleLine), expected);
}

// ---- Reading.

struct ReadCase {
  const char* name;
  std::string line;
  Columns expected;
};

// Uses EXPECT, not ASSERT, so one failing case does not hide those after it.
void ExpectReads(const std::vector<ReadCase>& cases) {
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Parse(c.line), c.expected) << c.line;
  }
}

// An author counts only once its tilde is reached: `Ann~Bob` gives `Ann` alone. The split stops at
// an empty author, so `Ann~~Cid~` loses `Cid`. A leading tilde is dropped and what follows runs
// together: `~Bob~Cid~` becomes the single author `BobCid`.
TEST(RecordReaderTest, ReadsCompleteLines) {
  // `Line` ends with the closing quotation mark of field 30. Without it the reader must take the
  // text up to the end of the line.
  std::string no_closing_quote = Line({{30, "z"}});
  no_closing_quote.pop_back();
  // Pairs of quotation marks are matched from the left, which keeps `"",""` inside a title from
  // being split: it is a pair, a comma and a pair, although a separator seems to stand in its
  // middle. Line-break markers are undone in `Desc` and `Note` only. A backslash does not escape
  // another, so two of them and an `n` give one backslash and a line break. After field 30 begins,
  // separators are plain text.
  ExpectReads({
      {"empty fields", Line({}), ReadBack({})},
      {"one author", Line({{6, "Ann"}}), ReadBack({{"Auth0", "Ann"}})},
      {"three authors", Line({{6, "Ann~Bob~Cid~"}}),
       ReadBack({{"Auth0", "Ann"}, {"Auth1", "Bob"}, {"Auth2", "Cid"}})},
      {"author without its tilde is dropped", Line({{6, "Ann~Bob"}}), ReadBack({{"Auth0", "Ann"}})},
      {"leading tilde", Line({{6, "~Bob~"}}), ReadBack({{"Auth0", "Bob"}})},
      {"leading tilde, two authors run together", Line({{6, "~Bob~Cid~"}}),
       ReadBack({{"Auth0", "BobCid"}})},
      {"five authors", Line({{6, "A~B~C~D~E~"}}),
       ReadBack({{"Auth0", "A"}, {"Auth1", "B"}, {"Auth2", "C"}})},
      {"empty author stops the split", Line({{6, "Ann~~Cid~"}}), ReadBack({{"Auth0", "Ann"}})},
      {"doubled quotation marks", Line({{4, "\"\""}}), ReadBack({{"Title", "\""}})},
      {"separator inside a title", Line({{4, "\"\",\"\""}, {5, "d"}}),
       ReadBack({{"Title", "\",\""}, {"Desc", "d"}})},
      {"a single quotation mark is text", Line({{4, "A \"Good\" Read"}, {5, "d"}}),
       ReadBack({{"Title", "A \"Good\" Read"}, {"Desc", "d"}})},
      {"tilde in a plain field", Line({{7, "a~b"}}), ReadBack({{"Cat", "a~b"}})},
      {"fields with and without doubled quotation marks side by side",
       Line({{4, "\"\"t\"\""}, {5, "d"}, {6, "A\"\"~B~"}, {7, "c"}}),
       ReadBack(
           {{"Title", "\"t\""}, {"Desc", "d"}, {"Auth0", "A\""}, {"Auth1", "B"}, {"Cat", "c"}})},
      {"doubled quotation marks and a leading tilde in the authors", Line({{6, "~B\"\"ob~Cid~"}}),
       ReadBack({{"Auth0", "B\"obCid"}})},
      {"markers next to doubled quotation marks", Line({{5, "a\"\"\\nb"}, {13, "\"\"x\\N"}}),
       ReadBack({{"Desc", "a\"\r\nb"}, {"Note", "\"x\r\n"}})},
      {"markers in Desc and Note", Line({{5, "a\\nb\\Nc"}, {13, "x\\ny"}}),
       ReadBack({{"Desc", "a\r\nb\r\nc"}, {"Note", "x\r\ny"}})},
      {"markers elsewhere stay", Line({{4, "a\\nb"}, {7, "\\N"}}),
       ReadBack({{"Title", "a\\nb"}, {"Cat", "\\N"}})},
      {"doubled backslash", Line({{5, "\\\\n"}}), ReadBack({{"Desc", "\\\r\n"}})},
      {"head fields taken as they are", Line({{1, "17        "}, {2, "0x0004"}}),
       ReadBack({{"REC_ID", "17        "}, {"STATUS", "0x0004"}})},
      {"key unescaped", Line({{3, "a\"\"b"}}), ReadBack({{"Key", "a\"b"}})},
      {"tail fields", Line({{29, "y"}, {30, "z\"\""}}),
       ReadBack({{"Other1", "y"}, {"Other2", "z\""}})},
      {"fields beyond the 30th stay in Other2", Line({{30, "o2\",\"x"}}),
       ReadBack({{"Other2", "o2\",\"x"}})},
      {"last field without its closing quotation mark", no_closing_quote,
       ReadBack({{"Other2", "z"}})},
  });
}

TEST(RecordReaderTest, EveryPairSplitsAtItsFirstTilde) {
  struct Pair {
    int field;
    const char* first;
    const char* partner;
  };
  // The number is the field of the line that holds both columns of the pair.
  const Pair pairs[] = {{15, "Price", "Value"},
                        {18, "PubDate", "Copyright"},
                        {24, "ISBN", "CatNum"},
                        {27, "Pages", "Cond"}};
  struct Split {
    const char* text;
    const char* first;
    // No value and an empty text are different results: `12` has no tilde and leaves the partner
    // without a value, while `9~` gives it an empty one.
    std::optional<std::string> partner;
  };
  const Split splits[] = {
      {"12~15", "12", "15"}, {"12", "12", std::nullopt},
      {"1~2~3", "1", "2~3"}, {"~20", "", "20"},
      {"9~", "9", ""},       {"a\"\"~b\"\"", "a\"", "b\""},
  };
  std::vector<ReadCase> cases;
  for (const Pair& pair : pairs) {
    for (const Split& split : splits) {
      // Cases of one pair share a name, so the line printed on failure tells which split it was.
      cases.push_back({pair.first, Line({{pair.field, split.text}}),
                       ReadBack({{pair.first, split.first}, {pair.partner, split.partner}})});
    }
  }
  ExpectReads(cases);
}

// A column has a value only if the reader got as far as its field. `17,0x0000` never reaches the
// `,"` that ends the status, so even `STATUS` stays without one. A field that is reached fills its
// columns: after `Ann~Bob~` the third author is empty, not missing.
TEST(RecordReaderTest, BrokenLinesFillWhatTheyHoldAndNothingElse) {
  ExpectReads({
      {"no comma", "abcdef\"x\"", Only({})},
      {"no opening of the quoted fields", "17,0x0000", Only({{"REC_ID", "17"}})},
      {"ends after the title", "17,0x0000,\"k\",\"t\"",
       Only({{"REC_ID", "17"}, {"STATUS", "0x0000"}, {"Key", "k"}, {"Title", "t"}})},
      {"title cut short", "17,0x0000,\"k\",\"t",
       Only({{"REC_ID", "17"}, {"STATUS", "0x0000"}, {"Key", "k"}, {"Title", "t"}})},
      {"ends after a separator", "17,0x0000,\"k\",\"",
       Only({{"REC_ID", "17"}, {"STATUS", "0x0000"}, {"Key", "k"}, {"Title", ""}})},
      {"ends after the authors", "1,0x0000,\"k\",\"t\",\"d\",\"Ann~Bob~\"",
       Only({{"REC_ID", "1"},
             {"STATUS", "0x0000"},
             {"Key", "k"},
             {"Title", "t"},
             {"Desc", "d"},
             {"Auth0", "Ann"},
             {"Auth1", "Bob"},
             {"Auth2", ""}})},
      {"a title missing its closing quotation mark swallows the next field",
       "1,0x0000,\"k\",\"t,\"d\",\"e\"",
       Only({{"REC_ID", "1"},
             {"STATUS", "0x0000"},
             {"Key", "k"},
             {"Title", "t,\"d"},
             {"Desc", "e"}})},
  });
  // Fields 1 to 15, the price pair last.
  std::string to_price = Line({{15, "12~3"}});
  // The search text is five characters long, so the cut falls just after the closing quotation
  // mark of field 15.
  to_price.resize(to_price.find("12~3\"") + 5);
  Columns expected = ReadBack({{"Price", "12"}, {"Value", "3"}});
  for (const char* later :
       {"PurchDate", "Pub", "PubDate", "Copyright", "PubLoc", "URL", "Ed", "Vol", "Series", "ISBN",
        "CatNum", "Read", "Lang", "Pages", "Cond", "Picture", "Other1", "Other2"}) {
    // `ReadBack` expects a complete line, so the columns of the fields cut off must be set to no
    // value here.
    expected[later] = std::nullopt;
  }
  EXPECT_EQ(Parse(to_price), expected);
}

TEST(RecordReaderTest, NothingCarriesOverFromTheLineBefore) {
  LineValues reader(Layout());
  const std::string first = Line({{5, "d"}, {6, "Ann~Bob~Cid~"}, {15, "12~15"}, {30, "z"}});
  reader.Parse(first);  // the values are views into the line: it stays while they are read
  // Makes sure the first line did fill the last author, as otherwise there would be nothing that
  // could carry over.
  ASSERT_EQ(Collect(reader)["Auth2"], "Cid");
  reader.Parse("6,0x0002,\"k\",\"t\"");
  EXPECT_EQ(Collect(reader),
            Only({{"REC_ID", "6"}, {"STATUS", "0x0002"}, {"Key", "k"}, {"Title", "t"}}));
  reader.Parse("no comma here");
  EXPECT_EQ(Collect(reader), Only({}));
}

// The marks of a line are found a word at a time: a pair of quotation marks, a separator, a
// tilde or the closing quotation mark read the same on either side of such a border.
TEST(RecordReaderTest, MarksReadTheSameWhereverTheyFall) {
  // Eighty leads in a row put a mark that follows the filler at every offset within a word of 8,
  // 16, 32 or 64 bytes.
  for (size_t lead = 0; lead < 80; ++lead) {
    SCOPED_TRACE(lead);
    const std::string x(lead, 'x');
    // "5,0x0000,\"" is 10 bytes: field 3 starts at 10, and its text moves over the borders.
    EXPECT_EQ(
        Parse(Line({{3, x + "\"\"q"}, {4, "t"}, {6, "A~B~"}, {30, "z"}})),
        ReadBack(
            {{"Key", x + "\"q"}, {"Title", "t"}, {"Auth0", "A"}, {"Auth1", "B"}, {"Other2", "z"}}));
    // The filler stands in three fields, so the marks move at different rates: the one in the
    // title by one byte per round, the first author's tilde by two and the last pair of quotation
    // marks by three.
    EXPECT_EQ(
        Parse(
            Line({{3, "k"}, {4, x + "a\"b"}, {6, "A" + x + "~C~"}, {15, "1~2"}, {30, x + "\"\""}})),
        ReadBack({{"Key", "k"},
                  {"Title", x + "a\"b"},
                  {"Auth0", "A" + x},
                  {"Auth1", "C"},
                  {"Price", "1"},
                  {"Value", "2"},
                  {"Other2", x + "\""}}));
    // The line ends in the middle of a field, just after a pair of quotation marks, or with one.
    EXPECT_EQ(Parse("5,0x0000,\"" + x + "\"\""),
              Only({{"REC_ID", "5"}, {"STATUS", "0x0000"}, {"Key", x + "\""}}));
    // Of three quotation marks at the end, two are a pair and the third closes the field. With
    // only two, the field is left unclosed but the key is the same.
    EXPECT_EQ(Parse("5,0x0000,\"" + x + "\"\"\""),
              Only({{"REC_ID", "5"}, {"STATUS", "0x0000"}, {"Key", x + "\""}}));
    EXPECT_EQ(Parse("5,0x0000,\"" + x), Only({{"REC_ID", "5"}, {"STATUS", "0x0000"}, {"Key", x}}));
  }
}

TEST(RecordReaderTest, LongLinesAreReadWhole) {
  // Each of the two texts is longer than 32767 bytes and together they pass 65535, so `Other2` is
  // read correctly only if positions are kept in more than 16 bits.
  const std::string desc(40000, 'd');
  const std::string note = std::string(35000, 'n') + "\\n";
  const Columns read = Parse(Line({{5, desc}, {13, note}, {30, "z"}}));
  EXPECT_EQ(read.at("Desc"), desc);
  EXPECT_EQ(read.at("Note"), std::string(35000, 'n') + "\r\n");
  EXPECT_EQ(read.at("Other2"), "z");
}

// What the reader says of `line`: whether it is surely in the writer's form, and whether its
// values do form it again.
struct Plainness {
  // The reader's own claim, made while parsing.
  bool sure;
  // Found by forming the line from the values and comparing it with the original.
  bool forms;
};
Plainness PlainnessOf(std::string_view line) {
  const RecordReader reader(Layout());
  std::string padded(line);
  // The view handed to the reader ends before these zero bytes. They are room for a read of a
  // whole word that starts near the end of the line.
  padded.append(kLinePadding, '\0');
  // Undoing never lengthens a text: a pair of quotation marks shrinks to one, and a marker and its
  // line break are both two bytes. The length of the line is therefore enough.
  std::string text(line.size() + kLinePadding, '\0');
  std::vector<uint32_t> ends(Layout().slots());
  bool sure = false;
  reader.ParseInto(std::string_view(padded.data(), line.size()), text.data(), ends.data(), &sure);
  std::string scratch;
  return {sure, FormsLine(Layout(), text.data(), ends.data(), line, &scratch)};
}

// A line that the reader is sure of must be the one its values form: the write-back forms such a
// line rather than copying it. The writer's own lines are the ones it is sure of, so that a
// collection the companion application wrote costs nothing more to load.
TEST(RecordReaderTest, TheReaderIsSureOnlyOfLinesThatItsValuesFormAgain) {
  struct Case {
    const char* name;
    std::string line;
    // The expected answer for both flags, which must agree on these lines.
    bool writers;  // in the writer's form
  };
  // The lines marked false lose something on reading. `A~B~C~D~` keeps three authors, a capital
  // `\N` would be written as `\n`, and `123~` would be written without its tilde. Even an empty
  // author field differs, since the writer puts a single tilde there.
  const Case cases[] = {
      {"empty fields", Written({}), true},
      {"three authors, pairs and marks",
       Written({{4, "A \"\"B\"\""}, {5, "x\\ny"}, {6, "A~B~C~"}, {15, "1~2~3"}, {18, "~4"}}), true},
      {"an author after an empty one", Written({{6, "Terry~~Gaiman, Neil~"}}), false},
      {"a fourth author", Written({{6, "A~B~C~D~"}}), false},
      {"text after the last author", Written({{6, "Ann~Bob"}}), false},
      {"an author without its tilde", Written({{6, "Ann"}}), false},
      {"no first author", Written({{6, "~Bob~Cid~"}}), false},
      {"an empty author field", Line({}), false},
      {"a capital N in a line-break marker", Written({{13, "a\\Nb"}}), false},
      {"a lone quotation mark", Written({{4, "a\"b"}}), false},
      {"an empty pair partner", Written({{24, "123~"}}), false},
      {"a pair of empty texts", Written({{27, "~"}}), false},
      {"a value longer than its column", Written({{29, "long"}, {30, "longer"}}), true},
      {"fewer fields", "7,0x0004,\"k\",\"t\"", false},
      {"a field more", Written({}) + ",\"x\"", false},
      {"no closing quotation mark", Written({}).substr(0, Written({}).size() - 1), false},
      {"text after the closing quotation mark", Written({}) + "x", false},
      {"no status field", "8,abc", false},
      {"no comma", "just text", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Plainness p = PlainnessOf(c.line);
    EXPECT_EQ(p.sure, c.writers);
    EXPECT_EQ(p.forms, c.writers);
  }

  // Lines made of what the reader must undo or split, at random.
  std::mt19937 random(11);
  const std::string bits[] = {"a", "\"\"", "\"", "~", "\\n", "\\N", "\",\"", ",", "\n"};
  int sure = 0;
  for (int n = 0; n < 20000; ++n) {
    std::string line = "1,0x0000,\"";
    // 24 to 31 quoted fields, around the 28 (fields 3 to 30) of a complete line, so that some
    // lines are too short and some too long.
    const int fields = 24 + static_cast<int>(random() % 8);
    for (int field = 0; field < fields; ++field) {
      for (int bit = static_cast<int>(random() % 4); bit > 0; --bit) line += bits[random() % 9];
      line += field + 1 < fields ? "\",\"" : "\"";
    }
    const Plainness p = PlainnessOf(line);
    if (p.sure) ++sure;
    // Only one direction is required: a reader that is unsure of a line which would form again
    // costs a copy, while one that is wrongly sure would change the line.
    ASSERT_TRUE(!p.sure || p.forms) << line;
  }
  // The check above would also pass if the reader were never sure of anything.
  EXPECT_GT(sure, 0);
}

}  // namespace
}  // namespace tarnova
