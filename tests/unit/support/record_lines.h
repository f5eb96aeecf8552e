// Record lines for the tests of the record line's reader and writer: the layout of the field
// map, lines built field by field, records given by column name, and reading and forming whole
// lines with buffers of their own.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pcdb/record_layout.h"

namespace tarnova::testing {

// The layout of the field map's data rows, as the loader and the saver build it.
const RecordLayout& Layout();

// Reads record lines into buffers of its own, for their values to be looked at one by one.
class LineValues {
 public:
  explicit LineValues(const RecordLayout& layout);

  // Reads `line`, for Value().
  void Parse(std::string_view line);

  // The column value of slot `slot` from the last line parsed; nullopt when it has none. Valid
  // until the next Parse().
  std::optional<std::string_view> Value(size_t slot) const;

 private:
  const RecordLayout& layout_;
  std::string line_;  // the line of Parse(), padded
  std::string own_;
  std::vector<uint32_t> ends_;
  std::vector<uint32_t> begins_;
};

// Appends the record line WriteRecordLine() forms for `values` to `out`.
void AppendRecordLine(const RecordLayout& layout,
                      std::span<const std::optional<std::string_view>> values, std::string* out);

// Column values by column name; nullopt for a column without a value.
using Columns = std::map<std::string, std::optional<std::string>>;

// A record line of 30 fields. `fields` gives some fields (1 to 30) as they stand in the line,
// inside their quotation marks; field 1 is 5, field 2 0x0000, the others empty.
std::string Line(const std::map<int, std::string>& fields);

// As the saver writes a line: a record without authors has the author field "~".
std::string Written(std::map<int, std::string> fields);

// Every column of Layout() without a value, then `set`.
Columns Only(const Columns& set);

// What reading a complete line of empty fields gives (REC_ID 5, STATUS 0x0000, empty texts, the
// pair partners without a value), then `set`.
Columns ReadBack(const Columns& set);

// REC_ID 5 and STATUS 0x0000 unless `set` gives them, then `set`.
Columns Record(Columns set);

// The values of the last line `reader` parsed, by column name.
Columns Collect(const LineValues& reader);

// The values of `line` read with Layout(), by column name.
Columns Parse(std::string_view line);

// The line of a record given by column name (unnamed columns without a value).
std::string Form(const Columns& record);

// The lines ForEachLineOf() gives for the whole of `text`.
std::vector<std::string> SplitLines(std::string_view text);

// A record of every kind of field, and the line the writer forms for it.
extern const Columns kExample;
extern const char* const kExampleLine;

}  // namespace tarnova::testing
