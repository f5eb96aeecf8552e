// The record line of a CDB file, and which of its fields fill which columns of a record.
//
// A record line is: field 1 (record identifier) and field 2 (record status), bare and separated
// by commas, then the quoted fields, each opened by `,"` after field 2 and by the separator
// `","` after another quoted field, the last one closed by a quotation mark. Inside a quoted
// field two quotation marks stand for one.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tarnova {

// Which fields of a record line fill which columns of a record. Built once from the column
// names of the field map's data rows; the names "Auth0" (three authors in one field) and
// "Price", "PubDate", "ISBN", "Pages" (a pair in one field, with the next row as partner) are
// recognised exactly, with regard to letter case.
class RecordLayout {
 public:
  // Slots of the fixed columns; the map's columns follow Key, then Other1 and Other2.
  static constexpr size_t kRecId = 0;
  static constexpr size_t kStatus = 1;
  static constexpr size_t kKey = 2;

  explicit RecordLayout(const std::vector<std::string>& map_columns);

  // Every column of a record in record-set order; a value's slot is its index here.
  const std::vector<std::string>& columns() const { return columns_; }
  size_t slots() const { return columns_.size(); }

  enum class Kind { kText, kAuthors, kPair };
  struct Field {
    Kind kind;
    size_t slot;   // the first column the field fills
    size_t width;  // columns it fills: 1, up to 3 authors, up to 2 for a pair
    // A column holding line breaks as "\n" markers (Desc, Note), or npos.
    size_t line_break_slot;
  };
  // The quoted fields from Key to Other1, in line order; Other2 ends the line.
  const std::vector<Field>& fields() const { return fields_; }
  size_t other2_slot() const { return columns_.size() - 1; }

 private:
  std::vector<std::string> columns_;
  std::vector<Field> fields_;
};

}  // namespace tarnova
