/*
 * Renders a device database's records as a terminal table, CSV or JSON text. ListBooks picks the
 * renderer, and each renderer passes every record through BookFields, which indexes the values by
 * field number. CSV and JSON also take their headings from BookColumnNames, where the same number
 * finds the column's name because the handle fills index 0. The table has its own five headings
 * and cleans its text in Cell.
 */
#include "host/book_listing.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "common/field_map.h"
#include "host/json_lines.h"

namespace tarnova {

namespace {

constexpr int kKeyField = 1;
constexpr int kLastField = 31;

// A book's fields by number, 1 to 31, without their final zero byte; the first of a number
// wins.
std::vector<std::optional<std::string_view>> BookFields(const IpdRecord& record) {
  // Slot 0 stays empty so that a field's number is its index. The values are views, not copies,
  // and must not outlive the record.
  std::vector<std::optional<std::string_view>> fields(kLastField + 1);
  for (const IpdFieldView& field : record.Fields()) {
    // The range test also keeps the index in bounds. A first field with empty data still counts as
    // set, so a later duplicate cannot fill it.
    if (field.type < kKeyField || field.type > kLastField || fields[field.type]) continue;
    std::string_view data = field.data;
    // One zero byte goes at most: "ab\0\0" keeps its first zero.
    if (!data.empty() && data.back() == '\0') data.remove_suffix(1);
    fields[field.type] = data;
  }
  return fields;
}

// Quotes only where needed, doubling inner quotation marks: a"b becomes "a""b".
std::string CsvField(std::string_view value) {
  if (value.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(value);
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  return out + "\"";
}

// `text` for a terminal cell: UTF-8, control characters as blanks, cut or padded to `width`
// characters (the last cell is not padded: width 0).
std::string Cell(std::string_view text, size_t width) {
  // The lead bytes below are trusted for the length of a character, so the text must be well
  // formed before the loop.
  const std::string utf8 = WellFormedUtf8(text);
  std::string out;
  size_t characters = 0;
  for (size_t at = 0; at < utf8.size();) {
    if (width != 0 && characters == width) break;
    const auto byte = static_cast<uint8_t>(utf8[at]);
    size_t length = 1;
    if (byte >= 0xF0) {
      length = 4;
    } else if (byte >= 0xE0) {
      length = 3;
    } else if (byte >= 0xC0) {
      length = 2;
    }
    // A line break or tab inside a value would otherwise break the row.
    if (byte < 0x20 || byte == 0x7F) {
      out.push_back(' ');
    } else {
      out.append(utf8, at, length);
    }
    at += length;
    ++characters;
  }
  if (width > characters) out.append(width - characters, ' ');
  return out;
}

std::string Table(const IpdDatabase& database) {
  // One width for each cell passed to `line`; a sixth cell would read past the end.
  constexpr size_t kWidths[] = {6, 34, 40, 30, 0};
  const auto line = [&](const std::vector<std::string>& cells) {
    std::string out;
    for (size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) out += "  ";
      out += Cell(cells[i], kWidths[i]);
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out + "\n";
  };
  std::string out = line({"Handle", "Key", "Title", "Authors", "Category"});
  // Columns Auth0 to Auth2 and Cat, as the field map places them.
  constexpr int kFirstAuthor = 4, kCategory = 7;
  for (const IpdRecord& record : database.records) {
    const auto fields = BookFields(record);
    std::string authors;
    for (int f = kFirstAuthor; f < kFirstAuthor + 3; ++f) {
      // Skipping blanks avoids stray separators: authors "A", "" and "B" give "A; B".
      if (!fields[f] || fields[f]->empty()) continue;
      if (!authors.empty()) authors += "; ";
      authors += *fields[f];
    }
    out += line({std::to_string(record.handle), std::string(fields[kKeyField].value_or("")),
                 std::string(fields[2].value_or("")), authors,
                 std::string(fields[kCategory].value_or(""))});
  }
  return out;
}

std::string Csv(const IpdDatabase& database) {
  const std::vector<std::string> names = BookColumnNames();
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) out += (i > 0 ? "," : "") + CsvField(names[i]);
  out += "\r\n";
  for (const IpdRecord& record : database.records) {
    const auto fields = BookFields(record);
    out += std::to_string(record.handle);
    // A missing field still writes its comma, so each row has 32 columns like the header.
    for (int f = kKeyField; f <= kLastField; ++f) out += "," + CsvField(fields[f].value_or(""));
    out += "\r\n";
  }
  return out;
}

std::string Json(const IpdDatabase& database) {
  const std::vector<std::string> names = BookColumnNames();
  // An explicit array makes an empty database print as [] rather than null; the ordered type keeps
  // the columns in insertion order.
  nlohmann::ordered_json books = nlohmann::ordered_json::array();
  for (const IpdRecord& record : database.records) {
    const auto fields = BookFields(record);
    nlohmann::ordered_json book;
    book[names[0]] = record.handle;
    for (int f = kKeyField; f <= kLastField; ++f) {
      // A missing field is null, an empty one "". The conversion matters because dump throws on
      // invalid UTF-8.
      book[names[static_cast<size_t>(f)]] =
          fields[f] ? nlohmann::ordered_json(WellFormedUtf8(*fields[f])) : nullptr;
    }
    books.push_back(std::move(book));
  }
  return books.dump(2) + "\n";
}

}  // namespace

std::vector<std::string> BookColumnNames() {
  FieldMapTable map;
  map.Build();
  // These two take indexes 0 and 1, so field 2 (map row 1) lands at index 2.
  std::vector<std::string> names = {"Handle", "Key"};
  // The transfer sends the column of the map's row f - 1 as device field f.
  for (int f = kKeyField + 1; f <= kLastField; ++f) names.push_back(map.Cell(f - 1, 1));
  return names;
}

std::string ListBooks(const IpdDatabase& database, BookFormat format) {
  switch (format) {
    case BookFormat::kCsv:
      return Csv(database);
    case BookFormat::kJson:
      return Json(database);
    case BookFormat::kTable:
      break;
  }
  return Table(database);
}

}  // namespace tarnova
