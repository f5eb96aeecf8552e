// The edit row: an edit unpacks the record into a scratch row that keeps its capacity from record
// to record, and Update() packs it back, so that adding a record allocates nothing of its own.
#include <algorithm>

#include "records/recordset_impl.h"

namespace tarnova {

using recordset_internal::Fail;

void Recordset::Impl::BeginEdit() {
  if (edit != Edit::kNone) return;
  if (!OnLiveRecord()) Fail();
  for (size_t c = 0; c < column_count(); ++c) {
    const auto value = Stored(view[cursor], c);
    row_null[c] = !value;
    row[c].assign(value.value_or(std::string_view()));
  }
  edit = Edit::kChanging;
}

void Recordset::Impl::Store() {
  const auto row_value = [this](size_t c) { return RowValue(c); };
  if (edit == Edit::kChanging) {
    const uint32_t record = view[cursor];
    if (ordered && ChangesSortColumn(record)) ordered = false;
    if (!origins.empty() && origins[record].present() && ChangesOrigin(record)) {
      origins[record] = StoredOrigin::None();
    }
    records.Replace(record, codec, row_value);
    NoteShorts(record, row_value);
    view_whole = false;
  } else {
    Append(row_value);
  }
  edit = Edit::kNone;
}

bool Recordset::Impl::ChangesOrigin(uint32_t record) const {
  for (size_t c = 0; c < column_count(); ++c) {
    if (static_cast<int>(c) != origin_kept_through && Stored(record, c) != RowValue(c)) {
      return true;
    }
  }
  return false;
}

bool Recordset::Impl::ChangesSortColumn(uint32_t record) const {
  return std::any_of(sort.begin(), sort.end(), [&](const SortKey& key) {
    const auto c = static_cast<size_t>(key.column);
    return Stored(record, c) != RowValue(c);
  });
}

}  // namespace tarnova
