/*
 * Holds the constant field map and serves it as a table of texts. Build copies the rows into
 * cells_ behind a header row; Cell is the checked way in, and Number parses what Cell returns.
 * Until Build has run, each lookup throws.
 */
#include "common/field_map.h"

#include <cstdint>
#include <limits>
#include <string_view>

#include "common/module_state.h"
#include "platform/error.h"

namespace tarnova {

namespace {

struct MapRow {
  const char* title;
  const char* column;
  const char* size;
};

// Rows 1 to 31, in the order of the mapped record-set columns and of the fields of a CDB line.
constexpr MapRow kDataRows[] = {
    {"Title", "Title", "200"},         {"Description", "Desc", "2000"},
    {"Author 1", "Auth0", "200"},      {"Author 2", "Auth1", "200"},
    {"Author 3", "Auth2", "200"},      {"Category", "Cat", "100"},
    {"Location", "Loc", "100"},        {"Rating", "Rtg", "100"},
    {"Format", "Fmt", "100"},          {"Status", "Stat", "100"},
    {"Due Date", "Due", "20"},         {"Note", "Note", "2000"},
    {"From/To", "PurchFrom", "100"},   {"Price", "Price", "100"},
    {"Value", "Value", "100"},         {"From Date", "PurchDate", "100"},
    {"Publisher", "Pub", "100"},       {"Published Date", "PubDate", "100"},
    {"Copyright", "Copyright", "100"}, {"Publisher Location", "PubLoc", "100"},
    {"Website", "URL", "200"},         {"Edition", "Ed", "100"},
    {"Volume", "Vol", "100"},          {"Series", "Series", "100"},
    {"ISBN", "ISBN", "100"},           {"Catalog/Call Number", "CatNum", "100"},
    {"Read Date", "Read", "20"},       {"Language", "Lang", "100"},
    {"# Pages", "Pages", "10"},        {"Condition", "Cond", "100"},
    {"Picture", "Picture", "255"},
};

// Ties the 31 data rows plus the header to kRows, so adding or removing a row without changing
// kRows stops the build.
static_assert(std::size(kDataRows) + 1 == FieldMapTable::kRows);

}  // namespace

// The new table is completed in a local vector and then moved in, so a failed allocation leaves
// the old one intact. References obtained from Cell do not survive a rebuild.
void FieldMapTable::Build() {
  std::vector<std::array<std::string, kColumns>> cells;
  cells.reserve(kRows);
  const std::string count = std::to_string(std::size(kDataRows));
  cells.push_back({count, count, count});
  for (const MapRow& row : kDataRows) cells.push_back({row.title, row.column, row.size});
  cells_ = std::move(cells);
}

const std::string& FieldMapTable::Cell(int row, int column) const {
  // Before Build the size is 0, so even row 0 is refused.
  if (row < 0 || row >= static_cast<int>(cells_.size()) || column < 0 || column >= kColumns) {
    throw Error(kSubscriptOutOfRange);
  }
  return cells_[static_cast<size_t>(row)][static_cast<size_t>(column)];
}

int16_t FieldMapTable::Number(int row, int column) const {
  std::string_view text = Cell(row, column);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  bool negative = false;
  // One sign at most is taken; a second one fails the digit check below.
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Catches an empty cell, blanks alone and a sign without digits.
  if (text.empty()) throw Error(kTypeMismatch);
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') throw Error(kTypeMismatch);
    value = value * 10 + (c - '0');
    // Stop before the value can outgrow 64 bits; anything this large overflows 16 bits anyway.
    if (value > std::numeric_limits<int32_t>::max()) throw Error(kOverflow);
  }
  // The sign is applied before the range check, so "-32768" fits while "32768" overflows.
  return ToInt16(negative ? -value : value);
}

void LoadFieldsArray(DIDiviCommon& state) { state.FieldMap.Build(); }

}  // namespace tarnova
