#include "host/collection_findings.h"

#include <algorithm>
#include <map>
#include <optional>

#include "common/field_map.h"
#include "host/ipd_file.h"
#include "pcdb/cdb_lines.h"
#include "pcdb/record_layout.h"
#include "pcdb/record_reader.h"

namespace tarnova {

namespace {

constexpr std::string_view kDeletedStatus = "0x0002";

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A record line's head as the loader takes it: REC_ID up to the first comma, then the status up
// to `,"`, where the quoted fields open. Either place is npos when the line has none.
struct LineHead {
  size_t comma = std::string_view::npos;
  size_t opening = std::string_view::npos;

  explicit LineHead(std::string_view line) : comma(line.find(',')) {
    if (comma != std::string_view::npos) opening = line.find(",\"", comma + 1);
  }
};

// What is wrong with the shape of a record line: its head fields, its quoted fields as the
// loader finds their separators, and its closing quotation mark. Nullopt when nothing.
std::optional<std::string> LayoutFaultOf(std::string_view line, const LineHead& head,
                                         size_t quoted_fields) {
  const size_t comma = head.comma;
  const size_t opening = head.opening;
  if (comma == std::string_view::npos) return "no comma after the record identifier (REC_ID)";
  if (comma == 0) return "the record identifier (REC_ID) before the first comma is empty";
  if (opening == std::string_view::npos) {
    return "no quoted fields: the status after REC_ID is not followed by ,\"";
  }
  const std::string_view status = line.substr(comma + 1, opening - comma - 1);
  if (status.size() != 6 || status[0] != '0' || status[1] != 'x' || !IsHexDigit(status[2]) ||
      !IsHexDigit(status[3]) || !IsHexDigit(status[4]) || !IsHexDigit(status[5])) {
    return "the status \"" + std::string(status) +
           "\" is not 0x and four hexadecimal digits (0x0000, 0x0002, 0x0004 or 0x0008)";
  }
  // A quotation mark ends its field where `,"` follows it and it is not one of a doubled pair.
  size_t fields = 1;
  for (size_t at = opening + 2; at < line.size(); ++at) {
    if (line[at] != '"') continue;
    if (at + 1 < line.size() && line[at + 1] == '"') {
      ++at;
    } else if (line.substr(at + 1, 2) == ",\"") {
      ++fields;
      at += 2;
    }
  }
  if (fields != quoted_fields) {
    return std::to_string(fields) + " quoted fields, where a record line has " +
           std::to_string(quoted_fields);
  }
  if (line.size() < opening + 3 || line.back() != '"') {
    return "the last field is not closed by a quotation mark";
  }
  return std::nullopt;
}

// The columns a sync sends to the handheld, and the layout the loader reads lines with.
struct SentColumns {
  RecordLayout layout;
  std::vector<size_t> slots;  // of `layout`, in the order they are sent
};

SentColumns MakeSentColumns() {
  FieldMapTable map;
  map.Build();
  std::vector<std::string> names;
  const int rows = map.Number(0, 0);
  for (int row = 1; row <= rows; ++row) names.push_back(map.Cell(row, 1));
  SentColumns sent{RecordLayout(names), {RecordLayout::kKey}};
  // The transfer sends Key and the columns of rows 1 to one below the map's count.
  for (int row = 1; row < rows; ++row) sent.slots.push_back(RecordLayout::kKey + row);
  return sent;
}

// Reads the record lines of one file, one at a time.
class Inspection {
 public:
  explicit Inspection(CollectionFindings& findings)
      : findings_(findings), sent_(MakeSentColumns()), reader_(sent_.layout) {}

  void HeaderLine(std::string_view line) {
    if (line.starts_with("#RECCNT:")) record_count_ = line.substr(8);
    if (line.starts_with("#FLDCNT:")) field_count_ = line.substr(8);
  }

  void RecordLine(std::string_view line, int64_t number) {
    ++findings_.records;
    const LineHead head(line);
    if (std::optional<std::string> fault =
            LayoutFaultOf(line, head, sent_.layout.fields().size() + 1)) {
      findings_.layout_faults.push_back({number, std::move(*fault)});
    }
    const size_t comma = head.comma;
    const size_t opening = head.opening;
    const std::string rec_id(line.substr(0, comma));
    const bool deleted = opening != std::string_view::npos &&
                         line.substr(comma + 1, opening - comma - 1) == kDeletedStatus;
    if (!deleted) ++findings_.live_records;
    // An identifier padded with blanks to its column's size is the same identifier.
    if (const size_t end = rec_id.find_last_not_of(' ');
        comma != std::string_view::npos && end != std::string::npos) {
      ids_[rec_id.substr(0, end + 1)].push_back(number);
    }
    // A value is never longer than its line: only a long line can hold one too large.
    if (!deleted && line.size() + 1 > kIpdMaxFieldData) Oversized(line, number, rec_id);
  }

  void Finish() {
    std::vector<DuplicateRecordId> duplicates;
    for (auto& [id, lines] : ids_) {
      if (lines.size() > 1) duplicates.push_back({id, std::move(lines)});
    }
    std::sort(duplicates.begin(), duplicates.end(),
              [](const auto& a, const auto& b) { return a.lines[0] < b.lines[0]; });
    findings_.duplicates = std::move(duplicates);
    const std::string records = std::to_string(findings_.records);
    if (record_count_ && Trimmed(*record_count_) != records) {
      findings_.header_faults.push_back(
          "the header line #RECCNT:" + std::string(*record_count_) + " disagrees with the " +
          records +
          " record lines the file holds (a sync that rewrites the collection puts it "
          "right)");
    }
    const std::string fields = std::to_string(sent_.layout.fields().size() + 1);
    if (field_count_ && Trimmed(*field_count_) != fields) {
      findings_.header_faults.push_back(
          "the header line #FLDCNT:" + std::string(*field_count_) + " disagrees with the " +
          fields +
          " quoted fields of a record line (a sync that rewrites the collection puts it right)");
    }
  }

 private:
  static std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
  }

  void Oversized(std::string_view line, int64_t number, const std::string& rec_id) {
    buffer_.assign(line.begin(), line.end());
    buffer_.resize(line.size() + kLinePadding);
    text_.resize(line.size() + kLinePadding);
    ends_.resize(sent_.layout.slots());
    reader_.ParseInto(std::string_view(buffer_.data(), line.size()), text_.data(), ends_.data());
    const auto value = [this](size_t slot) {
      uint32_t begin = 0;
      for (size_t s = slot; s-- > 0;) {
        if (ends_[s] != RecordReader::kNoValue) {
          begin = ends_[s];
          break;
        }
      }
      if (ends_[slot] == RecordReader::kNoValue) return std::string_view();
      return std::string_view(text_.data() + begin, ends_[slot] - begin);
    };
    for (const size_t slot : sent_.slots) {
      const size_t bytes = value(slot).size() + 1;
      if (bytes <= kIpdMaxFieldData) continue;
      findings_.oversized.push_back({number, rec_id, std::string(value(RecordLayout::kKey)),
                                     sent_.layout.columns()[slot], bytes});
    }
  }

  CollectionFindings& findings_;
  SentColumns sent_;
  RecordReader reader_;
  std::optional<std::string_view> record_count_;
  std::optional<std::string_view> field_count_;
  std::map<std::string, std::vector<int64_t>> ids_;
  std::vector<char> buffer_;
  std::vector<char> text_;
  std::vector<uint32_t> ends_;
};

}  // namespace

CollectionFindings FindCollectionProblems(std::string_view bytes) {
  CollectionFindings findings;
  findings.check = CheckCollection(bytes);
  Inspection inspection(findings);
  std::string_view rest = bytes.substr(MarkLength(bytes));
  int64_t number = 1;
  bool in_header = true;
  ForEachLineOf(rest, [&](std::string_view line) {
    if (in_header && line.starts_with("#")) {
      inspection.HeaderLine(line);
    } else {
      in_header = false;
      if (IsRecordLine(line)) inspection.RecordLine(line, number);
    }
    // The next line's number: each LF within this one, and the LF of a CR LF after it.
    for (const char c : line) number += c == '\n' ? 1 : 0;
    const size_t end = static_cast<size_t>(line.data() - rest.data()) + line.size();
    if (end + 1 < rest.size() && rest[end] == '\r' && rest[end + 1] == '\n') ++number;
  });
  inspection.Finish();
  return findings;
}

std::string GroupedDigits(uint64_t n) {
  std::string digits = std::to_string(n);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

std::string DescribeOversized(const OversizedField& field) {
  return "REC_ID " + field.rec_id + ", key \"" + field.key + "\": " + field.column +
         " would be sent as " + GroupedDigits(field.bytes) +
         " bytes, where a handheld field holds at most " + GroupedDigits(kIpdMaxFieldData) +
         " (the text and its zero byte)";
}

}  // namespace tarnova
