/*
 * Pins the reading and writing of CDB text to exact results, from the bottom up: cutting text into
 * lines and batches, splitting a record line into column values, forming a line from values,
 * rebuilding a whole file, and renewing the header block. The record tests work between two forms
 * of a record. Line() and Written() build its text, Only() and ReadBack() the columns expected of
 * it, and Parse() and Form() run the code under test from one to the other. In the columns an
 * absent value and an empty text are different results, and the helpers keep them apart.
 */
#include "pcdb/cdb_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/field_map.h"
#include "support/cdb_text.h"

namespace tarnova {
namespace {

using Columns = std::map<std::string, std::optional<std::string>>;

// Built once, on first use, and shared by the tests. Cell (0, 0) of the field map gives the number
// of rows, and column 1 of each row from 1 on gives a column name; the layout gets the names in
// row order.
const RecordLayout& Layout() {
  static const RecordLayout layout = [] {
    FieldMapTable map;
    map.Build();
    std::vector<std::string> names;
    for (int row = 1; row <= map.Number(0, 0); ++row) names.push_back(map.Cell(row, 1));
    return RecordLayout(names);
  }();
  return layout;
}

// A record line of 30 fields. `fields` gives some fields (1 to 30) as they stand in the line,
// inside their quotation marks; field 1 is 5, field 2 0x0000, the others empty.
std::string Line(const std::map<int, std::string>& fields) {
  std::map<int, std::string> all = {{1, "5"}, {2, "0x0000"}};
  for (const auto& [number, text] : fields) all[number] = text;
  // The first two fields stand bare and the rest in quotation marks. Nothing is escaped here, so a
  // test that wants a quotation mark in a value writes it doubled.
  std::string line = all[1] + "," + all[2] + ",\"";
  for (int number = 3; number <= 30; ++number) {
    line += all[number];
    line += number < 30 ? "\",\"" : "\"";
  }
  return line;
}

// As the saver writes a line: a record without authors has the author field "~".
std::string Written(std::map<int, std::string> fields) {
  fields.try_emplace(6, "~");
  return Line(fields);
}

// Every column without a value, then `set`.
Columns Only(const Columns& set) {
  Columns columns;
  for (const std::string& name : Layout().columns()) columns[name] = std::nullopt;
  for (const auto& [name, value] : set) {
    EXPECT_TRUE(columns.count(name)) << "no column " << name;
    columns[name] = value;
  }
  return columns;
}

// What reading a complete line of empty fields gives (REC_ID 5, STATUS 0x0000, empty texts, the
// pair partners without a value), then `set`.
Columns ReadBack(const Columns& set) {
  Columns columns = Only({});
  for (auto& [name, value] : columns) value = "";
  // A pair field without a tilde gives its second column no value at all: "12" in field 15 leaves
  // Value absent, while "9~" makes it empty.
  for (const char* partner : {"Value", "Copyright", "CatNum", "Cond"}) columns[partner] = {};
  columns["REC_ID"] = "5";
  columns["STATUS"] = "0x0000";
  for (const auto& [name, value] : set) {
    EXPECT_TRUE(columns.count(name)) << "no column " << name;
    columns[name] = value;
  }
  return columns;
}

Columns Collect(const RecordReader& reader) {
  Columns columns;
  for (size_t slot = 0; slot < Layout().slots(); ++slot) {
    const std::optional<std::string_view> value = reader.Value(slot);
    columns[Layout().columns()[slot]] =
        value ? std::optional<std::string>(std::string(*value)) : std::nullopt;
  }
  return columns;
}

Columns Parse(std::string_view line) {
  RecordReader reader(Layout());
  reader.Parse(line);
  return Collect(reader);
}

// The line of a record given by column name (unnamed columns without a value).
std::string Form(const Columns& record) {
  std::vector<std::optional<std::string_view>> values(Layout().slots());
  for (size_t slot = 0; slot < Layout().slots(); ++slot) {
    auto it = record.find(Layout().columns()[slot]);
    if (it != record.end() && it->second) values[slot] = *it->second;
  }
  std::string line;
  AppendRecordLine(Layout(), values, &line);
  return line;
}

// ---- Lines.

// A read(buffer, n) that gives `pieces` one after the other, none in one read with another.
std::function<size_t(char*, size_t)> ReaderOfPieces(std::vector<std::string_view> pieces) {
  return [pieces = std::move(pieces), piece = size_t{0}, offset = size_t{0}](char* buffer,
                                                                             size_t n) mutable {
    // Finished and empty pieces are passed over, because a return of 0 means the end of the input:
    // with the cut at 0 the first piece is empty, and returning its length would hide the whole
    // text.
    while (piece < pieces.size() && offset == pieces[piece].size()) {
      ++piece;
      offset = 0;
    }
    if (piece == pieces.size()) return size_t{0};
    const size_t count = pieces[piece].copy(buffer, n, offset);
    offset += count;
    return count;
  };
}

std::vector<std::string> SplitWith(const std::vector<std::string_view>& pieces) {
  std::vector<std::string> lines;
  ForEachLine(ReaderOfPieces(pieces), [&lines](std::string_view line) {
    lines.emplace_back(line);
    return true;
  });
  return lines;
}

std::vector<std::string> LinesOfText(std::string_view text) {
  std::vector<std::string> lines;
  ForEachLineOf(text, [&lines](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

struct SplitCase {
  std::string text;
  std::vector<std::string> lines;
};

const std::vector<SplitCase>& Splits() {
  // 70,000 characters exceed 65,536, the largest piece the batch test uses, so even there a line
  // has to outgrow its piece.
  static const std::string long_line(70'000, 'L');
  // A terminator closes a line and starts none, so "abc\r\n" is one line and the empty text has
  // none. "\r\n\r\r\n" is CR LF, CR, CR LF and gives three empty lines; a lone LF is a line's
  // text, even when it is all of it.
  static const std::vector<SplitCase> cases = {
      {"", {}},
      {"abc", {"abc"}},
      {"abc\r\n", {"abc"}},
      {"abc\r", {"abc"}},
      {"a\r\nb\rc\r\n", {"a", "b", "c"}},
      {"a\nb\r\nc", {"a\nb", "c"}},
      {"\r\n\r\r\n", {"", "", ""}},
      {"a\r\r\nb", {"a", "", "b"}},
      {"\n", {"\n"}},
      {"x\r\n\n", {"x", "\n"}},
      {"ab\r\ncd\r\nef\r\ngh\r\nij\rkl\n\r\n\r\rmn",
       {"ab", "cd", "ef", "gh", "ij", "kl\n", "", "", "mn"}},
      {"a\r\n" + long_line + "\r\n\r\nb\rc" + long_line,
       {"a", long_line, "", "b", "c" + long_line}},
      {long_line + "\n" + long_line, {long_line + "\n" + long_line}},
  };
  return cases;
}

TEST(ForEachLineTest, CrOrCrLfEndsALineAndALoneLfIsText) {
  for (const SplitCase& c : Splits()) {
    SCOPED_TRACE(::testing::PrintToString(c.text.substr(0, 40)));
    EXPECT_EQ(LinesOfText(c.text), c.lines);
    EXPECT_EQ(SplitWith({c.text}), c.lines);
    // The cuts below read the whole text once for each position, which would take far too long for
    // the long cases.
    if (c.text.size() > 100) continue;
    // Every cut into two pieces, a CR and its LF in different pieces included.
    for (size_t cut = 0; cut <= c.text.size(); ++cut) {
      const std::string_view text = c.text;
      EXPECT_EQ(SplitWith({text.substr(0, cut), text.substr(cut)}), c.lines) << "cut " << cut;
    }
    // One byte at a time, so that each CR has to wait for the next read to tell whether an LF
    // belongs to it.
    std::vector<std::string_view> bytes;
    for (size_t i = 0; i < c.text.size(); ++i)
      bytes.push_back(std::string_view(c.text).substr(i, 1));
    EXPECT_EQ(SplitWith(bytes), c.lines);
  }
}

// A read(buffer, n) of `text` that gives at most `most` bytes at a time.
std::function<size_t(char*, size_t)> ReaderOf(const std::string& text, size_t most) {
  // Holds `text` by reference, so the string must outlive the reader. At the end text.size() -
  // offset is 0, and so is the result, which ends the input.
  return [&text, most, offset = size_t{0}](char* buffer, size_t n) mutable {
    const size_t count = std::min({n, most, text.size() - offset});
    text.copy(buffer, count, offset);
    offset += count;
    return count;
  };
}

// The lines ForEachLine() gives for `text` read in pieces of at most `most` bytes, until
// `more(line)` is false.
std::vector<std::string> LinesOf(const std::string& text, size_t most,
                                 const std::function<bool(std::string_view)>& more) {
  auto read = ReaderOf(text, most);
  std::vector<std::string> seen;
  ForEachLine(read, [&](std::string_view line) {
    // Noted before `more` is asked, so the line that stops the reading is part of the result.
    seen.emplace_back(line);
    return more(line);
  });
  return seen;
}

TEST(ForEachLineTest, StopsWhenAsked) {
  // front() needs a line that is not empty, and the text below has no empty one. "record" is still
  // handed over, "#C" is not.
  const auto before_a_record = [](std::string_view line) { return line.front() == '#'; };
  EXPECT_EQ(LinesOf("#A\r\n#B\r\nrecord\r\n#C\r\n", 3, before_a_record),
            (std::vector<std::string>{"#A", "#B", "record"}));
}

// Lines longer than the pieces they are read in, and pieces that end anywhere: the lines come
// out whole, each once.
TEST(ForEachLineTest, ReadsLinesLongerThanItsPieces) {
  const std::string long_line(200'000, 'L');
  const std::string text = "a\r\n" + long_line + "\r\n\r\nb\rc" + long_line + "\r\n";
  const std::vector<std::string> expected = {"a", long_line, "", "b", "c" + long_line};
  for (const size_t most : {size_t{1}, size_t{7}, size_t{65'536}, size_t{1} << 20}) {
    EXPECT_EQ(LinesOf(text, most, [](std::string_view) { return true; }), expected)
        << "pieces of at most " << most;
  }
}

// The lines of `text` cut into batches of about `piece` bytes, read in pieces of at most
// `most`; checks that each batch holds whole lines, no more than a piece past the end of the
// line that it starts with, and leaves room for the padding.
std::vector<std::string> BatchedLinesOf(const std::string& text, size_t piece, size_t most) {
  size_t longest = 0;
  for (const std::string& line : LinesOfText(text)) longest = std::max(longest, line.size());
  auto read = ReaderOf(text, most);
  LineBatcher batcher(piece);
  std::vector<char> batch;
  std::vector<std::string> lines;
  size_t at = 0;
  // Fill() gives the batch's size, and 0 at the end of the text. The vector is larger than that
  // size by at least the padding, so the size, not batch.size(), tells where the text ends.
  while (const size_t size = batcher.Fill(read, &batch)) {
    EXPECT_GE(batch.size(), size + kLinePadding);
    // The first line with its CR LF may take longest + 2 bytes, and a piece may follow it: with
    // lines of 3 bytes and pieces of 5 a batch may hold 10.
    EXPECT_LE(size, longest + 2 + piece);
    EXPECT_EQ(std::string_view(batch.data(), size), std::string_view(text).substr(at, size));
    at += size;
    // A batch that the text goes on after ends with a line's terminator, a CR LF not cut apart.
    if (at < text.size()) {
      // For "a\r\nb" an end at 3 passes, as the two bytes before it are CR LF; an end at 2 fails,
      // because the last byte is a CR and the next its LF.
      EXPECT_TRUE(text[at - 1] == '\r' ? text[at] != '\n' : text.substr(at - 2, 2) == "\r\n")
          << "batch ending at " << at;
    }
    ForEachLineOf(std::string_view(batch.data(), size),
                  [&](std::string_view line) { lines.emplace_back(line); });
  }
  EXPECT_EQ(at, text.size());
  return lines;
}

TEST(LineBatcherTest, BatchesHoldTheirLinesWhole) {
  for (const SplitCase& c : Splits()) {
    SCOPED_TRACE(::testing::PrintToString(c.text.substr(0, 40)));
    for (const size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{65'536}}) {
      for (const size_t most : {size_t{1}, size_t{4}, size_t{1} << 20}) {
        EXPECT_EQ(BatchedLinesOf(c.text, piece, most), c.lines)
            << "piece " << piece << ", reads of at most " << most;
      }
    }
  }
}

TEST(RecordLineTest, OnlyLinesOfFourCharactersNotBeginningWithHashAreRecords) {
  EXPECT_TRUE(IsRecordLine("1,0x"));
  // No comma is needed: length and first character decide, so a broken line such as "abcd" still
  // counts as a record.
  EXPECT_TRUE(IsRecordLine("abcd"));
  EXPECT_FALSE(IsRecordLine("1,0"));
  EXPECT_FALSE(IsRecordLine(""));
  EXPECT_FALSE(IsRecordLine("#RECCNT: 1"));
}

// ---- The worked example, both ways.

const Columns kExample = {
    {"REC_ID", "17"},
    {"STATUS", "0x0000"},
    {"Key", "Good Read, A"},
    {"Title", "A \"Good\" Read"},
    {"Desc", "Line one\r\nLine two"},
    {"Auth0", "Ann"},
    {"Auth1", ""},
    {"Auth2", "Cid"},
    {"Price", "12.50"},
    {"Value", ""},
    {"PubDate", "1999"},
    {"Copyright", "1998"},
    {"Pages", "250"},
    {"Cond", "Fine"},
};
// The empty Auth1 leaves no tilde behind, giving "Ann~Cid~", and the empty Value none either:
// field 15 is "12.50", not "12.50~". The quotation marks of the title stand doubled, and the line
// break of Desc as a backslash and n.
const char* const kExampleLine =
    "17,0x0000,\"Good Read, A\",\"A \"\"Good\"\" Read\",\"Line one\\nLine "
    "two\",\"Ann~Cid~\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"12.50\",\"\",\"\",\"1999~1998\","
    "\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"250~Fine\",\"\",\"\",\"\"";

TEST(RecordLineTest, WorkedExampleIsWrittenAsItsLine) {
  Columns record = ReadBack({});
  for (auto& [name, value] : record) value = "";
  for (const auto& [name, value] : kExample) record[name] = value;
  EXPECT_EQ(Form(record), kExampleLine);
}

TEST(RecordLineTest, WorkedExampleLineReadsBackWithTheGapClosed) {
  Columns expected = ReadBack({});
  for (const auto& [name, value] : kExample) expected[name] = value;
  // The line does not say which author was missing, so Cid comes back as the second. Value was an
  // empty text but left no tilde, so it comes back absent.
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

void ExpectReads(const std::vector<ReadCase>& cases) {
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Parse(c.line), c.expected) << c.line;
  }
}

TEST(RecordLineTest, ReadsCompleteLines) {
  std::string no_closing_quote = Line({{30, "z"}});
  no_closing_quote.pop_back();
  // Each author is ended by its tilde: "Ann~Bob" gives Ann alone, and an empty author ends the
  // list. A leading tilde changes this: "~Bob~Cid~" becomes the one author BobCid. In field 30 a
  // separator is plain text, as no field follows. A backslash escapes nothing: two of them and an
  // n give one backslash and a CR LF.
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

TEST(RecordLineTest, EveryPairSplitsAtItsFirstTilde) {
  struct Pair {
    int field;
    const char* first;
    const char* partner;
  };
  const Pair pairs[] = {{15, "Price", "Value"},
                        {18, "PubDate", "Copyright"},
                        {24, "ISBN", "CatNum"},
                        {27, "Pages", "Cond"}};
  struct Split {
    const char* text;
    const char* first;
    std::optional<std::string> partner;
  };
  // Later tildes belong to the partner: "1~2~3" gives 1 and 2~3. A tilde with nothing after it
  // gives an empty partner, no tilde gives none. Doubled quotation marks are undone in both
  // halves.
  const Split splits[] = {
      {"12~15", "12", "15"}, {"12", "12", std::nullopt},
      {"1~2~3", "1", "2~3"}, {"~20", "", "20"},
      {"9~", "9", ""},       {"a\"\"~b\"\"", "a\"", "b\""},
  };
  std::vector<ReadCase> cases;
  for (const Pair& pair : pairs) {
    for (const Split& split : splits) {
      cases.push_back({pair.first, Line({{pair.field, split.text}}),
                       ReadBack({{pair.first, split.first}, {pair.partner, split.partner}})});
    }
  }
  ExpectReads(cases);
}

TEST(RecordLineTest, BrokenLinesFillWhatTheyHoldAndNothingElse) {
  // A field that the line does not reach stays absent instead of empty, hence Only() and not
  // ReadBack(). The status counts only if a comma and a quotation mark follow: "17,0x0000" gives
  // REC_ID alone. A separator opens the next field, so a line that ends with one gives an empty
  // title. A comma and a quotation mark without a quotation mark before them are no border, so
  // t,"d stays one title.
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
  // The 5 takes in the four characters of 12~3 and the closing quotation mark, so the line ends
  // with a complete field.
  to_price.resize(to_price.find("12~3\"") + 5);
  Columns expected = ReadBack({{"Price", "12"}, {"Value", "3"}});
  for (const char* later :
       {"PurchDate", "Pub", "PubDate", "Copyright", "PubLoc", "URL", "Ed", "Vol", "Series", "ISBN",
        "CatNum", "Read", "Lang", "Pages", "Cond", "Picture", "Other1", "Other2"}) {
    expected[later] = std::nullopt;
  }
  EXPECT_EQ(Parse(to_price), expected);
}

TEST(RecordLineTest, NothingCarriesOverFromTheLineBefore) {
  RecordReader reader(Layout());
  const std::string first = Line({{5, "d"}, {6, "Ann~Bob~Cid~"}, {15, "12~15"}, {30, "z"}});
  reader.Parse(first);  // the values are views into the line: it stays while they are read
  // Shows that the reader holds a third author, which the next, shorter line has to clear.
  ASSERT_EQ(Collect(reader)["Auth2"], "Cid");
  reader.Parse("6,0x0002,\"k\",\"t\"");
  EXPECT_EQ(Collect(reader),
            Only({{"REC_ID", "6"}, {"STATUS", "0x0002"}, {"Key", "k"}, {"Title", "t"}}));
  reader.Parse("no comma here");
  EXPECT_EQ(Collect(reader), Only({}));
}

// The marks of a line are found 64 bytes at a time: a pair of quotation marks, a separator, a
// tilde or the closing quotation mark read the same on either side of such a border.
TEST(RecordLineTest, MarksReadTheSameWhereverTheyFall) {
  // With a lead of 53 the doubled quotation mark of field 3 stands at bytes 63 and 64, one on
  // either side of a border; 80 leads are more than a whole block, so it meets every position in
  // one.
  for (size_t lead = 0; lead < 80; ++lead) {
    SCOPED_TRACE(lead);
    const std::string x(lead, 'x');
    // "5,0x0000,\"" is 10 bytes: field 3 starts at 10, and its text moves over the borders.
    EXPECT_EQ(
        Parse(Line({{3, x + "\"\"q"}, {4, "t"}, {6, "A~B~"}, {30, "z"}})),
        ReadBack(
            {{"Key", x + "\"q"}, {"Title", "t"}, {"Auth0", "A"}, {"Auth1", "B"}, {"Other2", "z"}}));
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
    // Three marks in a row are a doubled one and the closing one, so the key is the same as for
    // the two above.
    EXPECT_EQ(Parse("5,0x0000,\"" + x + "\"\"\""),
              Only({{"REC_ID", "5"}, {"STATUS", "0x0000"}, {"Key", x + "\""}}));
    EXPECT_EQ(Parse("5,0x0000,\"" + x), Only({{"REC_ID", "5"}, {"STATUS", "0x0000"}, {"Key", x}}));
  }
}

TEST(RecordLineTest, LongLinesAreReadWhole) {
  // Desc and Note together pass 65,535 bytes, so Other2 starts at a place that 16 bits cannot
  // count.
  const std::string desc(40000, 'd');
  const std::string note = std::string(35000, 'n') + "\\n";
  const Columns read = Parse(Line({{5, desc}, {13, note}, {30, "z"}}));
  EXPECT_EQ(read.at("Desc"), desc);
  EXPECT_EQ(read.at("Note"), std::string(35000, 'n') + "\r\n");
  EXPECT_EQ(read.at("Other2"), "z");
}

// ---- Writing, and reading back what was written.

struct WriteCase {
  const char* name;
  Columns record;  // REC_ID 5 and STATUS 0x0000 unless given; unnamed columns without a value
  std::string line;
  // Kept apart from `record`, as some records do not survive the trip: gaps among the authors
  // close, a price of 9~99 turns into a pair, and a title's CR LF comes back as a backslash and n.
  Columns read_back;
};

Columns Record(Columns set) {
  set.try_emplace("REC_ID", "5");
  set.try_emplace("STATUS", "0x0000");
  return set;
}

TEST(RecordLineTest, WritesRecordsAndReadsThemBack) {
  const Columns every_pair = {{"Price", "1"}, {"Value", "2"},  {"PubDate", "3"}, {"Copyright", "4"},
                              {"ISBN", "5"},  {"CatNum", "6"}, {"Pages", "7"},   {"Cond", "8"}};
  // An empty Auth0 keeps its tilde and an empty Auth1 does not: Bob alone is written ~Bob~, Ann
  // and Cid as Ann~Cid~. CR LF becomes a backslash and n in plain fields too, not just in Desc and
  // Note, but a CR or LF on its own stays: CR CR LF gives a CR, a backslash and n. Field 1 stands
  // bare, so its quotation mark is not doubled.
  const WriteCase cases[] = {
      {"key only", Record({{"Key", "x"}}), Written({{3, "x"}}), ReadBack({{"Key", "x"}})},
      {"title of one quotation mark", Record({{"Title", "\""}}), Written({{4, "\"\""}}),
       ReadBack({{"Title", "\""}})},
      {"separator in a title", Record({{"Title", "\",\""}, {"Desc", "d"}}),
       Written({{4, "\"\",\"\""}, {5, "d"}}), ReadBack({{"Title", "\",\""}, {"Desc", "d"}})},
      {"gap among the authors", Record({{"Auth0", "Ann"}, {"Auth1", ""}, {"Auth2", "Cid"}}),
       Written({{6, "Ann~Cid~"}}), ReadBack({{"Auth0", "Ann"}, {"Auth1", "Cid"}})},
      {"second author only", Record({{"Auth0", ""}, {"Auth1", "Bob"}, {"Auth2", ""}}),
       Written({{6, "~Bob~"}}), ReadBack({{"Auth0", "Bob"}})},
      {"three authors", Record({{"Auth0", "A"}, {"Auth1", "B"}, {"Auth2", "C"}}),
       Written({{6, "A~B~C~"}}), ReadBack({{"Auth0", "A"}, {"Auth1", "B"}, {"Auth2", "C"}})},
      {"empty price", Record({{"Price", ""}, {"Value", "20"}}), Written({{15, "~20"}}),
       ReadBack({{"Price", ""}, {"Value", "20"}})},
      {"tilde in a price", Record({{"Price", "9~99"}, {"Value", ""}}), Written({{15, "9~99"}}),
       ReadBack({{"Price", "9"}, {"Value", "99"}})},
      {"every pair", Record(every_pair),
       Written({{15, "1~2"}, {18, "3~4"}, {24, "5~6"}, {27, "7~8"}}), ReadBack(every_pair)},
      {"quotation marks in authors and pairs",
       Record({{"Auth0", "A\"B"}, {"Price", "1\""}, {"Value", "2\""}}),
       Written({{6, "A\"\"B~"}, {15, "1\"\"~2\"\""}}),
       ReadBack({{"Auth0", "A\"B"}, {"Price", "1\""}, {"Value", "2\""}})},
      {"line breaks", Record({{"Title", "a\r\nb"}, {"Desc", "c\r\nd"}, {"Note", "typed \\n"}}),
       Written({{4, "a\\nb"}, {5, "c\\nd"}, {13, "typed \\n"}}),
       ReadBack({{"Title", "a\\nb"}, {"Desc", "c\r\nd"}, {"Note", "typed \r\n"}})},
      {"lone LF and CR stay", Record({{"Title", "a\nb"}, {"Cat", "c\rd"}, {"Loc", "\r\r\n"}}),
       Written({{4, "a\nb"}, {7, "c\rd"}, {8, "\r\\n"}}),
       ReadBack({{"Title", "a\nb"}, {"Cat", "c\rd"}, {"Loc", "\r\\n"}})},
      {"quotation marks next to line breaks",
       Record({{"Title", "\"\r\n\"\r\""}, {"Cat", "\r\"\r\n"}}),
       Written({{4, "\"\"\\n\"\"\r\"\""}, {7, "\r\"\"\\n"}}),
       ReadBack({{"Title", "\"\\n\"\r\""}, {"Cat", "\r\"\\n"}})},
      {"head fields bare", Record({{"REC_ID", "1\"2"}, {"STATUS", "0x0008"}}),
       Written({{1, "1\"2"}, {2, "0x0008"}}), ReadBack({{"REC_ID", "1\"2"}, {"STATUS", "0x0008"}})},
      {"Other1 without a value", Record({{"Other2", "z"}}), Written({{30, "z"}}),
       ReadBack({{"Other2", "z"}})},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = Form(c.record);
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(Parse(line), c.read_back);
  }
}

// What the reader says of `line`: whether it is surely in the writer's form, and whether its
// values do form it again.
struct Plainness {
  bool sure;
  bool forms;
};
Plainness PlainnessOf(std::string_view line) {
  const RecordReader reader(Layout());
  // ParseInto() is given a view of the line alone, with kLinePadding zero bytes behind it in
  // memory and the same extra room in the output; a batch leaves that room behind its lines too.
  std::string padded(line);
  padded.append(kLinePadding, '\0');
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
TEST(RecordLineTest, TheReaderIsSureOnlyOfLinesThatItsValuesFormAgain) {
  struct Case {
    const char* name;
    std::string line;
    bool writers;  // in the writer's form
  };
  // The false cases are lines that the writer would not produce: Ann would get its tilde, \N would
  // become \n, 123~ would lose its tilde because the partner is empty, and an empty author field
  // would become ~. The field ~Bob~Cid~ reads as BobCid and would be written BobCid~. A value's
  // length plays no part.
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
  // Nine entries, the 9 that random() % 9 counts on. The generator has a fixed seed, so each run
  // tests the same lines.
  const std::string bits[] = {"a", "\"\"", "\"", "~", "\\n", "\\N", "\",\"", ",", "\n"};
  int sure = 0;
  for (int n = 0; n < 20000; ++n) {
    std::string line = "1,0x0000,\"";
    // 24 to 31 quoted fields: a full line has 28, so there are lines that are too short, right and
    // too long.
    const int fields = 24 + static_cast<int>(random() % 8);
    for (int field = 0; field < fields; ++field) {
      for (int bit = static_cast<int>(random() % 4); bit > 0; --bit) line += bits[random() % 9];
      line += field + 1 < fields ? "\",\"" : "\"";
    }
    const Plainness p = PlainnessOf(line);
    if (p.sure) ++sure;
    // Only certainty without cause is an error; a line that the reader doubts passes, even if it
    // does form itself again.
    ASSERT_TRUE(!p.sure || p.forms) << line;
  }
  // Without one sure line the check above would have tested nothing.
  EXPECT_GT(sure, 0);
}

// Quotation marks and line breaks are found wherever they stand in a long value: in the
// eight-byte steps of the search, across their boundaries and in the bytes after the last one.
TEST(RecordLineTest, MarksAreEscapedAtEveryPlaceOfALongValue) {
  // A plain byte-by-byte rendering to compare with. `quoted` is false for the bare head field,
  // where quotation marks stay single but CR LF is still replaced.
  const auto escaped = [](std::string_view value, bool quoted) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
      if (quoted && value[i] == '"') {
        out += "\"\"";
      } else if (value[i] == '\r' && i + 1 < value.size() && value[i + 1] == '\n') {
        out += "\\n";
        ++i;
      } else {
        out += value[i];
      }
    }
    return out;
  };
  for (const std::string mark : {"\"", "\r\n", "\r", "\"\r\n\"", "\r\r\n"}) {
    // Up to 20 plain characters around the mark make values of more than two eight-byte steps and
    // a rest, and `at` runs from before the first character to after the last.
    for (size_t size = 0; size <= 20; ++size) {
      for (size_t at = 0; at <= size; ++at) {
        std::string value = std::string(size, 'v');
        value.insert(at, mark);
        SCOPED_TRACE(::testing::PrintToString(value));
        EXPECT_EQ(Form(Record({{"Title", value}, {"REC_ID", value}})),
                  Written({{1, escaped(value, false)}, {4, escaped(value, true)}}));
      }
    }
  }
}

TEST(RecordLineTest, FormingAppendsToWhatTheBufferHolds) {
  std::string out = "before\r\n";
  // Every value is absent: even the head fields come out empty, the author field is its one tilde,
  // and no CR LF is added at the end.
  const std::vector<std::optional<std::string_view>> values(Layout().slots());
  AppendRecordLine(Layout(), values, &out);
  EXPECT_EQ(out, "before\r\n" + Line({{1, ""}, {2, ""}, {6, "~"}}));
}

// ---- A whole file.

std::string ReadFixture(const std::string& name) {
  // Binary mode keeps the CR LF pairs as they are on any platform. A file that cannot be opened
  // gives an empty text, which the caller must check for.
  std::ifstream in(std::string(TARNOVA_FIXTURES) + "/cdb/" + name, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Works only for a fixture already in the writer's form: a "#SYNCMODE: X" in it, for example,
// would come back as MERGE.
TEST(CdbFileTest, FixtureRebuildsByteForByte) {
  const std::string file = ReadFixture("collection.cdb");
  ASSERT_FALSE(file.empty());
  std::vector<std::string> header_lines;
  std::vector<std::string> records;
  // From the first record on, a line starting with # counts as a record too, just as the header
  // ends at the first other line.
  for (const std::string& line : LinesOfText(file)) {
    (line.starts_with("#") && records.empty() ? header_lines : records).push_back(line);
  }
  ASSERT_GE(records.size(), 3u);

  HeaderBuilder header(static_cast<int64_t>(records.size()), 28);
  for (const std::string& line : header_lines) ASSERT_TRUE(header.Add(line));
  // Finish() leaves out the last CR LF, and AppendRecordLine() adds none, so both are completed
  // here.
  std::string rebuilt = header.Finish("S") + "\r\n";
  RecordReader reader(Layout());
  std::vector<std::optional<std::string_view>> values(Layout().slots());
  for (const std::string& line : records) {
    reader.Parse(line);
    // The values point into `line`, so they are written out before the next Parse().
    for (size_t slot = 0; slot < values.size(); ++slot) values[slot] = reader.Value(slot);
    AppendRecordLine(Layout(), values, &rebuilt);
    rebuilt += "\r\n";
  }
  EXPECT_EQ(rebuilt, file);
}

// ---- The header block.

// Descriptions first to last, each line with CR LF.
std::string Descriptions(int first, int last, const std::string& type = "S",
                         const std::string& size = "0") {
  return testing::FieldDescriptions(first, last, type, size);
}

std::string WithoutLastCrLf(std::string text) {
  // The expected headers are put together from whole lines, while Finish() ends without a CR LF. A
  // text without one, such as the empty one, is left alone.
  if (text.ends_with("\r\n")) text.resize(text.size() - 2);
  return text;
}

std::string Header(const std::string& file, int64_t records, int16_t fields = 28) {
  HeaderBuilder header(records, fields);
  for (const std::string& line : LinesOfText(file)) {
    // Add() refuses the first line that is no header line; what follows it is not looked at, even
    // if it starts with #.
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
  // Missing descriptions continue after a number in the last header line, taken from the two
  // characters behind the eighth once the line is up to date. "#FLDNUM:7 " gives 7, so 8 is next;
  // "#FLDCNT: 28" has a blank and a 2 there, so 3 is next; "#RECCNT: 40000" gives 4, so 5 is next.
  // Without digits there, they start at 1. Count and mode lines are renewed but not added when
  // missing, and a line equal to its renewed neighbour is left out.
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
  // Existing lines stay whatever the field count says: 30 is past 28, so nothing is added and
  // nothing removed. With a count of 2 only the second is missing; with 0 an empty file gives an
  // empty header.
  EXPECT_EQ(Header("#FLDNUM:30 TYPE:X SIZE:0\r\n", 0, 28), "#FLDNUM:30 TYPE:X SIZE:0");
  EXPECT_EQ(Header("", 0, 0), "");
}

}  // namespace
}  // namespace tarnova
