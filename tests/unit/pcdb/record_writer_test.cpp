/*
 * Checks the line formed from a record's column values and what reading that line gives back. The
 * case table goes both ways, from record to line and from line to columns, and states both
 * results, because the format cannot hold every record unchanged. Other tests place quotation
 * marks and line breaks throughout a long value and show that a line is appended to the output
 * buffer. The last one takes a whole fixture file apart and rebuilds it from its header and
 * values.
 */
#include "pcdb/record_writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "pcdb/cdb_header.h"
#include "support/record_lines.h"

namespace tarnova {
namespace {

using testing::AppendRecordLine;
using testing::Columns;
using testing::Form;
using testing::kExample;
using testing::kExampleLine;
using testing::Layout;
using testing::Line;
using testing::LineValues;
using testing::Parse;
using testing::ReadBack;
using testing::Record;
using testing::SplitLines;
using testing::Written;

TEST(RecordWriterTest, WorkedExampleIsWrittenAsItsLine) {
  Columns record = ReadBack({});
  // `ReadBack` serves only to list the columns here. Each is emptied first, so those the example
  // does not name are written as empty texts.
  for (auto& [name, value] : record) value = "";
  for (const auto& [name, value] : kExample) record[name] = value;
  EXPECT_EQ(Form(record), kExampleLine);
}

struct WriteCase {
  const char* name;
  Columns record;  // REC_ID 5 and STATUS 0x0000 unless given; unnamed columns without a value
  std::string line;
  // Differs from `record` wherever the line cannot tell two records apart.
  Columns read_back;
};

TEST(RecordWriterTest, WritesRecordsAndReadsThemBack) {
  const Columns every_pair = {{"Price", "1"}, {"Value", "2"},  {"PubDate", "3"}, {"Copyright", "4"},
                              {"ISBN", "5"},  {"CatNum", "6"}, {"Pages", "7"},   {"Cond", "8"}};
  // An empty first author keeps its tilde, but later empty ones are left out, so `Ann`, empty,
  // `Cid` becomes `Ann~Cid~`. CR LF is written as a marker in every column but read back only in
  // `Desc` and `Note`; a marker that was typed into a note therefore returns as a real line break.
  // `REC_ID` and `STATUS` are written without quotation marks around them, and a quotation mark
  // inside them is not doubled.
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
    // The line is compared before it is read back, so that a mistake in the writer cannot be
    // hidden by a matching one in the reader.
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(Parse(line), c.read_back);
  }
}

// Quotation marks and line breaks are found wherever they stand in a long value: in the
// sixteen- and eight-byte steps of the copy, across their boundaries and in the bytes after the
// last one.
TEST(RecordWriterTest, MarksAreEscapedAtEveryPlaceOfALongValue) {
  // The escaping rule one byte at a time, as a yardstick for the faster copy. `quoted` is false
  // for a head field, where quotation marks stay single but CR LF is still replaced.
  const auto escaped = [](std::string_view value, bool quoted) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
      if (quoted && value[i] == '"') {
        out += "\"\"";
      } else if (value[i] == '\r' && i + 1 < value.size() && value[i + 1] == '\n') {
        out += "\\n";
        // Skips the LF, which the marker already covers. In CR CR LF the first CR is kept and only
        // the last two bytes are replaced.
        ++i;
      } else {
        out += value[i];
      }
    }
    return out;
  };
  for (const std::string mark : {"\"", "\r\n", "\r", "\"\r\n\"", "\r\r\n"}) {
    // With a mark of up to four bytes the values reach 44 bytes, enough for two sixteen-byte
    // steps, an eight-byte step and some bytes left over.
    for (size_t size = 0; size <= 40; ++size) {
      for (size_t at = 0; at <= size; ++at) {
        std::string value = std::string(size, 'v');
        value.insert(at, mark);
        SCOPED_TRACE(::testing::PrintToString(value));
        // The same value goes into a quoted and a bare field, so both ways of copying are tested
        // at each place.
        EXPECT_EQ(Form(Record({{"Title", value}, {"REC_ID", value}})),
                  Written({{1, escaped(value, false)}, {4, escaped(value, true)}}));
      }
    }
  }
}

TEST(RecordWriterTest, FormingAppendsToWhatTheBufferHolds) {
  std::string out = "before\r\n";
  const std::vector<std::optional<std::string_view>> values(Layout().slots());
  AppendRecordLine(Layout(), values, &out);
  // Even with no values at all the author field gets its tilde. The first two fields are named
  // because `Line` would otherwise fill them in.
  EXPECT_EQ(out, "before\r\n" + Line({{1, ""}, {2, ""}, {6, "~"}}));
}

// ---- A whole file.

std::string ReadFixture(const std::string& name) {
  // Binary mode keeps CR LF as it is in the file. A file that cannot be opened yields an empty
  // string, which the caller checks for.
  std::ifstream in(std::string(TARNOVA_FIXTURES) + "/cdb/" + name, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

TEST(CdbFileTest, FixtureRebuildsByteForByte) {
  const std::string file = ReadFixture("collection.cdb");
  ASSERT_FALSE(file.empty());
  std::vector<std::string> header_lines;
  std::vector<std::string> records;
  // A line starting with `#` belongs to the header only until the first record; after that it
  // counts as a record.
  for (const std::string& line : SplitLines(file)) {
    (line.starts_with("#") && records.empty() ? header_lines : records).push_back(line);
  }
  ASSERT_GE(records.size(), 3u);

  HeaderBuilder header(static_cast<int64_t>(records.size()), 28);
  for (const std::string& line : header_lines) ASSERT_TRUE(header.Add(line));
  std::string rebuilt = header.Finish("S") + "\r\n";
  LineValues reader(Layout());
  std::vector<std::optional<std::string_view>> values(Layout().slots());
  for (const std::string& line : records) {
    reader.Parse(line);
    // Every slot is overwritten for each line, so nothing is left from the one before. The values
    // are views, used up before the reader goes on to the next line.
    for (size_t slot = 0; slot < values.size(); ++slot) values[slot] = reader.Value(slot);
    AppendRecordLine(Layout(), values, &rebuilt);
    rebuilt += "\r\n";
  }
  EXPECT_EQ(rebuilt, file);
}

}  // namespace
}  // namespace tarnova
