// The product's database on a handheld read back as books: each record's fields under the names
// of the PC record-set columns they were sent from (field 1 "Key", fields 2 to 31 the columns of
// the field map's rows 1 to 30), rather than as field numbers.
//
// A text field's data ends with a zero byte, which is not part of the value. Fields of other
// numbers (0, which the transfer leaves empty, and any above 31) are not shown; `tarnova-host
// device FILE` without --books lists every field.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/ipd_file.h"

namespace tarnova {

enum class BookFormat {
  // For people: handle, key, title, the authors joined by "; " and the category, one book a
  // line, in columns cut to their widths.
  kTable,
  // RFC 4180: a header line of column names ("Handle", then the record-set names), CR LF line
  // ends, fields quoted where they hold a comma, a quotation mark or a line break; the bytes
  // of a value as the device holds them.
  kCsv,
  // One array of objects, one a book, with "Handle" and every column in field order; a column
  // the record lacks is null. Bytes that are not UTF-8 stand for U+0080 to U+00FF.
  kJson,
};

// "Handle", then the record-set column of each device field from 1 to 31.
std::vector<std::string> BookColumnNames();

// The records of `database` as books, in its order, in `format`.
std::string ListBooks(const IpdDatabase& database, BookFormat format);

}  // namespace tarnova
