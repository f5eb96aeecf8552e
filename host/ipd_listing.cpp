/*
 * Renders a parsed IPD file as text in one string that grows from top to bottom. ListIpd walks the
 * databases in index order and gives each one's records to ListRecords, which decodes the fields
 * and passes their data to ReadableFieldData. Records are numbered from 1 within their section,
 * databases from 0.
 */
#include "host/ipd_listing.h"

#include "host/json_lines.h"

namespace tarnova {

namespace {

std::string Plural(size_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

void ListRecords(const std::vector<IpdRecord>& records, std::string& out) {
  for (size_t r = 0; r < records.size(); ++r) {
    const IpdRecord& record = records[r];
    const std::vector<IpdFieldView> fields = record.Fields();
    out += "  record " + std::to_string(r + 1) + ": handle " + std::to_string(record.handle) +
           ", unique ID " + std::to_string(record.unique_id) + ", version " +
           std::to_string(record.db_version) + ", " + Plural(fields.size(), "field") + "\n";
    std::string empty;
    for (const IpdFieldView& field : fields) {
      // The length is given because a bare "\0" literal would convert to an empty view. A field
      // with no data at all does not match and is listed as "".
      if (field.data == std::string_view("\0", 1)) {
        empty += " " + std::to_string(field.type);
        continue;
      }
      std::string number = std::to_string(field.type);
      // A one-byte type has at most three digits, so the padding count cannot wrap below zero.
      out += "    " + std::string(3 - number.size(), ' ') + number + "  " +
             ReadableFieldData(field.data) + "\n";
    }
    if (!empty.empty()) out += "    empty (\"\\0\"):" + empty + "\n";
  }
}

}  // namespace

std::string ReadableFieldData(std::string_view data) {
  std::string_view text = data;
  const bool zero_ended = !text.empty() && text.back() == '\0';
  if (zero_ended) text.remove_suffix(1);
  // JsonString leaves well-formed UTF-8 as it is and escapes every other byte as \u00XX.
  bool readable = true;
  for (char c : text) {
    const auto byte = static_cast<uint8_t>(c);
    if ((byte < 0x20 && c != '\r' && c != '\n' && c != '\t') || byte == 0x7F) readable = false;
  }
  const std::string quoted = JsonString(text);
  // One byte escaped by number sends the whole field to hexadecimal: 63 61 66 E9 is not UTF-8, so
  // it becomes <63 61 66 e9>.
  if (readable && quoted.find("\\u00") == std::string::npos) {
    // Reopens the quoted string to put the zero inside it: "Hi" loses its closing quote and gains
    // \0 and a new one.
    return zero_ended ? quoted.substr(0, quoted.size() - 1) + "\\0\"" : quoted;
  }
  std::string hex = "<";
  // Taken from data, not text, so a final zero byte shows as 00.
  const std::string digits = HexString(data);
  for (size_t i = 0; i < digits.size(); i += 2) {
    if (i > 0) hex += ' ';
    hex += digits.substr(i, 2);
  }
  return hex + ">";
}

std::string ListIpd(const IpdFile& file) {
  std::string out = Plural(file.databases.size(), "database") + "\n";
  for (size_t db = 0; db < file.databases.size(); ++db) {
    const IpdDatabase& database = file.databases[db];
    out += "\nDatabase " + std::to_string(db) + " " + JsonString(database.name) + ": " +
           Plural(database.records.size(), "record") + "\n";
    ListRecords(database.records, out);
  }
  if (!file.no_database_records.empty()) {
    out += "\nOf no database (index " + std::to_string(kIpdNoDatabase) +
           "): " + Plural(file.no_database_records.size(), "record") + "\n";
    ListRecords(file.no_database_records, out);
  }
  return out;
}

}  // namespace tarnova
