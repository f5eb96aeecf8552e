// The view: the list of record numbers in view order, taken when the filter or the sort is set.
// Deleting marks the position in a union-find array ("next live position at or after"), built at
// the first delete in the view, so that moving past any number of deleted records costs
// amortised O(log n) and a walk that deletes as it goes stays linear.
//
// The order of the current sort over every record is kept while no record is added and no sort
// column changes, so that setting only the filter afterwards costs O(n), not a sort. The filter
// is decided in record order, which reads the packed records in the order they lie in memory,
// and then applied to that order.
#include <algorithm>
#include <utility>

#include "records/record_order.h"
#include "records/recordset_impl.h"

namespace tarnova {

using recordset_internal::kNotShort;

void Recordset::Impl::Joined(uint32_t record) {
  ordered = false;
  view_whole = false;
  if (!origins.empty() && origins.size() <= record)
    origins.resize(record + 1, StoredOrigin::None());
  // The new record joins the view at its end, whatever the filter and the sort; the next
  // time either is set, it takes its place.
  cursor = view.size();
  view.push_back(record);
  if (!skip.empty()) skip.push_back(static_cast<uint32_t>(view.size()));
  ++view_live;
  edit = Edit::kNone;
}

bool Recordset::Impl::Matches(uint32_t record) const {
  if (filter.empty()) return true;
  return std::any_of(filter.begin(), filter.end(), [&](const std::vector<Term>& group) {
    return std::all_of(group.begin(), group.end(), [&](const Term& term) {
      const auto c = static_cast<size_t>(term.column);
      if (short_index[c] >= 0) {
        const ShortValue& v = shorts[record * short_count + static_cast<size_t>(short_index[c])];
        if (v.size != kNotShort) {
          return (std::string_view(v.text, v.size) == term.text) == term.equal;
        }
      }
      return (Stored(record, c).value_or(std::string_view()) == term.text) == term.equal;
    });
  });
}

void Recordset::Impl::SortAll() {
  std::vector<uint32_t> live;
  live.reserve(records.size());
  for (size_t r = 0; r < records.size(); ++r) {
    if (!records[r].empty()) live.push_back(static_cast<uint32_t>(r));
  }
  // The sort reads the first key of every record first, in record order: each read asks ahead
  // for the record kAhead on.
  sorted = SortRecords(live, sort, [this](uint32_t record, size_t column) {
    Prefetch(record + kAhead);
    return Stored(record, column);
  });
  ordered = true;
}

void Recordset::Impl::Rebuild(bool same_filter, bool same_sort) {
  // While no record was added, stored or deleted, the records that pass an unchanged filter are
  // those of the view already taken, and with the sort unchanged too, in the same order.
  const bool same_records = same_filter && view_whole;
  if (same_records && same_sort) {
    cursor = 0;
    return;
  }
  std::vector<uint32_t> fresh;
  const auto in_view = [this](size_t r) {
    if (filter_reads_records) Prefetch(r + kAhead);
    return !records[r].empty() && Matches(static_cast<uint32_t>(r));
  };
  if (sort.empty() && !same_records) {
    for (size_t r = 0; r < records.size(); ++r) {
      if (in_view(r)) fresh.push_back(static_cast<uint32_t>(r));
    }
  } else {
    std::vector<char> keep(records.size());
    if (same_records) {
      for (uint32_t r : view) keep[r] = 1;
    } else {
      for (size_t r = 0; r < records.size(); ++r) keep[r] = in_view(r) ? 1 : 0;
    }
    if (sort.empty()) {
      for (size_t r = 0; r < records.size(); ++r) {
        if (keep[r]) fresh.push_back(static_cast<uint32_t>(r));
      }
    } else {
      if (!ordered) SortAll();
      for (uint32_t r : sorted) {
        if (keep[r]) fresh.push_back(r);
      }
    }
  }
  view = std::move(fresh);
  skip.clear();
  view_live = view.size();
  cursor = 0;
  view_whole = true;
}

}  // namespace tarnova
