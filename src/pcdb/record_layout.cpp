/*
 * Turns the field map's column names into a flat list of slots and, in the same order, the quoted
 * fields that fill them. Reader and writer both walk these fields, so a line is split and joined
 * by one set of rules.
 */
#include "pcdb/record_layout.h"

#include <algorithm>
#include <string_view>

namespace tarnova {

namespace {

constexpr size_t kNpos = std::string_view::npos;

bool IsPairName(std::string_view name) {
  return name == "Price" || name == "PubDate" || name == "ISBN" || name == "Pages";
}

bool HoldsLineBreakMarkers(std::string_view name) { return name == "Desc" || name == "Note"; }

}  // namespace

RecordLayout::RecordLayout(const std::vector<std::string>& map_columns) {
  const size_t n = map_columns.size();
  columns_.reserve(n + 5);
  // Order must match kRecId, kStatus and kKey, which index this list.
  columns_ = {"REC_ID", "STATUS", "Key"};
  columns_.insert(columns_.end(), map_columns.begin(), map_columns.end());
  columns_.emplace_back("Other1");
  columns_.emplace_back("Other2");

  fields_.reserve(n + 2);
  fields_.push_back({Kind::kText, kKey, 1, kNpos});
  for (size_t row = 0; row < n;) {
    const std::string& name = map_columns[row];
    Kind kind = Kind::kText;
    size_t span = 1;
    if (name == "Auth0") {
      kind = Kind::kAuthors;
      span = 3;
    } else if (IsPairName(name)) {
      kind = Kind::kPair;
      span = 2;
    }
    // Line-break markers are converted in the column of the group's last row.
    const size_t last = row + span - 1;
    // With rows "Price", "Note", last is 1 and the marker slot 4; a group cut off by the map's end
    // gets none.
    const size_t line_break_slot =
        last < n && HoldsLineBreakMarkers(map_columns[last]) ? kKey + 1 + last : kNpos;
    fields_.push_back({kind, kKey + 1 + row, std::min(span, n - row), line_break_slot});
    // Rows taken into a group are skipped, so "PubDate" right after "Price" is its partner and
    // starts no pair.
    row += span;
  }
  fields_.push_back({Kind::kText, kKey + 1 + n, 1, kNpos});
}

}  // namespace tarnova
