/*
 * Converts between record lines and column values for the tests, with one shared layout giving the
 * order of the slots. Line() and Written() put a line together by hand, without the real writer,
 * while Form() goes through AppendRecordLine() to WriteRecordLine(). In the other direction
 * Parse() runs the real reader in a LineValues and Collect() copies the result into Columns.
 * Only(), ReadBack() and Record() fill up a few given columns to the full sets such results are
 * compared with or made from.
 */
#include "support/record_lines.h"

#include <gtest/gtest.h>

#include "common/field_map.h"
#include "pcdb/cdb_lines.h"
#include "pcdb/record_reader.h"
#include "pcdb/record_writer.h"

namespace tarnova::testing {

const RecordLayout& Layout() {
  static const RecordLayout layout = [] {
    FieldMapTable map;
    map.Build();
    std::vector<std::string> names;
    // Cell (0, 0) holds the number of data rows, which start at row 1; their column 1 is the
    // column name.
    for (int row = 1; row <= map.Number(0, 0); ++row) names.push_back(map.Cell(row, 1));
    return RecordLayout(names);
  }();
  return layout;
}

LineValues::LineValues(const RecordLayout& layout)
    : layout_(layout), ends_(layout.slots()), begins_(layout.slots()) {}

void LineValues::Parse(std::string_view line) {
  line_.assign(line);
  // In a batch what follows a line is the next one: marks the reader must not take for its own.
  for (size_t i = 0; i < kLinePadding; ++i) line_.push_back("5\",\"~"[i % 5]);
  own_.resize(line.size() + kLinePadding);
  // The reader is given the length without the padding, so the marks after it are in memory but
  // not part of the line.
  RecordReader(layout_).ParseInto(std::string_view(line_.data(), line.size()), own_.data(),
                                  ends_.data());
  // The reader reports only where values end, and they lie one behind the other in own_. A slot
  // without a value does not move the start: ends of 2, none, 5 give begins of 0, 2, 2, so the
  // third value is bytes 2 to 4.
  uint32_t begin = 0;
  for (size_t slot = 0; slot < ends_.size(); ++slot) {
    begins_[slot] = begin;
    if (ends_[slot] != RecordReader::kNoValue) begin = ends_[slot];
  }
}

// An empty value has equal begin and end and comes back as an empty view, not as nullopt.
std::optional<std::string_view> LineValues::Value(size_t slot) const {
  if (ends_[slot] == RecordReader::kNoValue) return std::nullopt;
  return std::string_view(own_.data() + begins_[slot], ends_[slot] - begins_[slot]);
}

void AppendRecordLine(const RecordLayout& layout,
                      std::span<const std::optional<std::string_view>> values, std::string* out) {
  const size_t at = out->size();
  // Grows `out` to the upper bound first, since the writer fills raw memory, then cuts it back to
  // the end the writer returns. What `out` held before stays in front.
  out->resize(at + RecordLineBound(layout, values));
  out->resize(static_cast<size_t>(WriteRecordLine(layout, values, out->data() + at) - out->data()));
}

// Texts go in unescaped, so a caller doubles quotation marks itself. Fields 1 and 2 stand without
// quotation marks, and numbers outside 1 to 30 are ignored.
std::string Line(const std::map<int, std::string>& fields) {
  std::map<int, std::string> all = {{1, "5"}, {2, "0x0000"}};
  for (const auto& [number, text] : fields) all[number] = text;
  std::string line = all[1] + "," + all[2] + ",\"";
  for (int number = 3; number <= 30; ++number) {
    line += all[number];
    line += number < 30 ? "\",\"" : "\"";
  }
  return line;
}

std::string Written(std::map<int, std::string> fields) {
  fields.try_emplace(6, "~");
  return Line(fields);
}

Columns Only(const Columns& set) {
  Columns columns;
  for (const std::string& name : Layout().columns()) columns[name] = std::nullopt;
  for (const auto& [name, value] : set) {
    // Must come before the assignment, which would itself add an unknown name.
    EXPECT_TRUE(columns.count(name)) << "no column " << name;
    columns[name] = value;
  }
  return columns;
}

Columns ReadBack(const Columns& set) {
  Columns columns = Only({});
  for (auto& [name, value] : columns) value = "";
  // Here {} means no value, unlike the empty text set just above.
  for (const char* partner : {"Value", "Copyright", "CatNum", "Cond"}) columns[partner] = {};
  columns["REC_ID"] = "5";
  columns["STATUS"] = "0x0000";
  for (const auto& [name, value] : set) {
    EXPECT_TRUE(columns.count(name)) << "no column " << name;
    columns[name] = value;
  }
  return columns;
}

// A column given as nullopt counts as given and keeps having no value.
Columns Record(Columns set) {
  set.try_emplace("REC_ID", "5");
  set.try_emplace("STATUS", "0x0000");
  return set;
}

// `reader` must have been built with Layout(), whose slots name the columns here. The values are
// copied, so the result outlives the reader's buffers.
Columns Collect(const LineValues& reader) {
  Columns columns;
  for (size_t slot = 0; slot < Layout().slots(); ++slot) {
    const std::optional<std::string_view> value = reader.Value(slot);
    columns[Layout().columns()[slot]] =
        value ? std::optional<std::string>(std::string(*value)) : std::nullopt;
  }
  return columns;
}

Columns Parse(std::string_view line) {
  LineValues reader(Layout());
  reader.Parse(line);
  return Collect(reader);
}

// The views point into `record`, which outlives the call. A name that is not in the layout is
// silently left out.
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

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  ForEachLineOf(text, [&lines](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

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
const char* const kExampleLine =
    "17,0x0000,\"Good Read, A\",\"A \"\"Good\"\" Read\",\"Line one\\nLine "
    "two\",\"Ann~Cid~\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"12.50\",\"\",\"\",\"1999~1998\","
    "\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"250~Fine\",\"\",\"\",\"\"";

}  // namespace tarnova::testing
