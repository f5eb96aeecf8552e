// The filter and sort texts of the record set, parsed into criteria over column numbers.
//
// Filter: terms `column = 'text'` or `column <> 'text'` (two single quotes stand for one inside
// the text), joined by OR or AND (AND binds tighter), keywords in any case. Sort: "column ASC"
// (or DESC, or neither for ASC), several keys separated by commas. Blanks, tabs, CR and LF may
// stand around any token.
//
// A text that does not parse throws tarnova::Error 5; so does a column name that the look-up
// passed in refuses (it throws, as Recordset::ColumnIndex does).
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"

namespace tarnova {

// Column names, filter keywords and sort keys compare with ASCII letters folded to one case
// (FoldAscii, platform/text.h).
inline bool EqualFolded(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return FoldAscii(x) == FoldAscii(y); });
}

// Byte order with ASCII letters folded: negative, zero or positive.
inline int CompareFolded(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(FoldAscii(a[i]));
    const auto y = static_cast<unsigned char>(FoldAscii(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

struct Term {
  int column;
  bool equal;  // `=`; else `<>`
  std::string text;
};
// Terms joined by AND inside a group, groups joined by OR; no group means no filter.
using Criterion = std::vector<std::vector<Term>>;

struct SortKey {
  int column;
  bool descending;
  bool operator==(const SortKey&) const = default;
};

// The number of a column by name; throws when there is none.
using ColumnLookup = std::function<int(std::string_view)>;

// The empty text gives no group; the empty sort no key.
Criterion ParseFilter(std::string_view text, const ColumnLookup& column_of);
std::vector<SortKey> ParseSort(std::string_view text, const ColumnLookup& column_of);

}  // namespace tarnova
