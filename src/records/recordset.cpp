// The record set's operations, over the parts of recordset_impl.h.
#include "records/recordset.h"

#include <memory>
#include <numeric>
#include <utility>
#include <vector>

#include "records/recordset_impl.h"

namespace tarnova {

using recordset_internal::Fail;
using recordset_internal::kShortBytes;

// Only the first allocation is sized by this; a set with more columns simply grows past it.
constexpr size_t kFirstColumnRoom = 16;

Recordset::Recordset() : impl_(std::make_unique<Impl>()) {}
Recordset::~Recordset() = default;

void Recordset::AppendField(std::string_view name, int type, int32_t defined_size,
                            int /*attributes*/) {
  // Every column holds text: a column of another kind would promise conversions this set
  // does not make. The defined size and the attributes change nothing (values are kept whole).
  if (impl_->open || name.empty() || (type != kAdChar && type != kAdVarChar)) Fail();
  const uint64_t hash = recordset_internal::FoldedHash(name);
  if (impl_->Lookup(name, hash) >= 0) Fail();
  // A set mostly has a few dozen columns: room for them in few steps.
  if (impl_->columns.empty()) {
    impl_->columns.reserve(kFirstColumnRoom);
    impl_->name_hashes.reserve(kFirstColumnRoom);
  }
  impl_->columns.push_back({std::string(name), type, defined_size});
  // Entry i of name_hashes belongs to entry i of columns, so the two lists must grow together.
  impl_->name_hashes.push_back(hash);
  // The codec's null mask and end offsets are laid out for a fixed number of columns, so each new
  // column needs a new codec. With 9 columns the mask takes (9 + 7) / 8 = 2 bytes and a narrow
  // head 1 + 2 + 9 * 2 = 21. Packed records could not be read after such a change, which is why
  // columns are refused once the set is open.
  impl_->codec = PackedRecordCodec(impl_->columns.size());
}

// Only the keyset cursor and optimistic locking are held: anything else would promise behaviour
// this set does not have.
void Recordset::SetCursorType(int cursor_type) {
  // The kind is checked and not stored, as only one is accepted.
  if (impl_->open || cursor_type != kAdOpenKeyset) Fail();
}

void Recordset::SetLockType(int lock_type) {
  if (impl_->open || lock_type != kAdLockOptimistic) Fail();
}

void Recordset::Open() {
  if (impl_->open) Fail();
  impl_->open = true;
  impl_->row.resize(impl_->column_count());
  impl_->row_null.assign(impl_->column_count(), true);
  for (const Impl::Column& column : impl_->columns) {
    // A column counts as short by its declared size, which must be positive and fixed-length; a
    // variable-length column never does, however small.
    const bool is_short = column.type == kAdChar && column.defined_size > 0 &&
                          static_cast<size_t>(column.defined_size) <= kShortBytes;
    // short_index maps a column to its place among the short ones, or -1, and short_columns maps
    // back. Columns short, long, short give short_index {0, -1, 1} and short_columns {0, 2}. The
    // size of short_index is the current column's number only until the push below, so this line
    // must come first.
    if (is_short) impl_->short_columns.push_back(impl_->short_index.size());
    impl_->short_index.push_back(is_short ? static_cast<int>(impl_->short_count++) : -1);
  }
}

int Recordset::ColumnCount() const { return static_cast<int>(impl_->column_count()); }

int Recordset::ColumnIndex(std::string_view name) const { return impl_->Find(name); }

const std::string& Recordset::ColumnName(int column) const {
  return impl_->columns[impl_->CheckColumn(column)].name;
}

int Recordset::ColumnType(int column) const {
  return impl_->columns[impl_->CheckColumn(column)].type;
}

int32_t Recordset::ColumnDefinedSize(int column) const {
  return impl_->columns[impl_->CheckColumn(column)].defined_size;
}

void Recordset::AddNew() {
  impl_->RequireOpen();
  // A pending edit lives in the same row buffer that is cleared below, so it has to be stored
  // first.
  impl_->Settle();
  for (size_t c = 0; c < impl_->column_count(); ++c) {
    impl_->row[c].clear();
    impl_->row_null[c] = true;
  }
  impl_->edit = Impl::Edit::kAdding;
}

void Recordset::SetValue(int column, std::string_view value) {
  impl_->RequireOpen();
  // Checked before the edit begins, so that a bad column number does not leave the record in an
  // edit.
  const size_t c = impl_->CheckColumn(column);
  impl_->BeginEdit();
  impl_->row[c].assign(value);
  impl_->row_null[c] = false;
}

void Recordset::SetValue(std::string_view column, std::string_view value) {
  SetValue(impl_->Find(column), value);
}

void Recordset::SetNull(int column) {
  impl_->RequireOpen();
  const size_t c = impl_->CheckColumn(column);
  impl_->BeginEdit();
  impl_->row[c].clear();
  impl_->row_null[c] = true;
}

void Recordset::Update() {
  impl_->RequireOpen();
  if (impl_->edit == Impl::Edit::kNone) Fail();
  impl_->Store();
}

void Recordset::AddRecord(std::span<const std::optional<std::string_view>> values) {
  impl_->RequireOpen();
  // A wrong number of values fails before the pending edit is stored, so the call then changes
  // nothing.
  if (values.size() != impl_->column_count()) Fail();
  impl_->Settle();
  const auto value_of = [values](size_t c) { return values[c]; };
  impl_->Append(value_of);
}

void Recordset::SetFilter(std::string_view criteria) {
  impl_->RequireOpen();
  // Parsing comes before any change: a text that fails throws here, with the old filter and a
  // pending edit untouched.
  Criterion parsed = ParseFilter(criteria, impl_->Lookup());
  impl_->Settle();
  // Compared as text, before filter_text is overwritten: the same criterion with one more blank
  // counts as a new filter.
  const bool same_filter = criteria == impl_->filter_text;
  impl_->filter = std::move(parsed);
  impl_->filter_text.assign(criteria);
  // Stays false when every term names a short column, and for the empty filter; one term on any
  // other column sets it.
  impl_->filter_reads_records = false;
  for (const std::vector<Term>& group : impl_->filter) {
    for (const Term& term : group) {
      if (impl_->short_index[static_cast<size_t>(term.column)] < 0) {
        impl_->filter_reads_records = true;
      }
    }
  }
  impl_->Rebuild(same_filter, true);
}

const std::string& Recordset::Filter() const { return impl_->filter_text; }

void Recordset::SetSort(std::string_view sort) {
  impl_->RequireOpen();
  std::vector<SortKey> parsed = ParseSort(sort, impl_->Lookup());
  impl_->Settle();
  // Compared as parsed keys, unlike the filter: "name" and "NAME ASC" are the same sort, so the
  // order is kept while sort_text takes the new spelling.
  const bool same_sort = parsed == impl_->sort;
  if (!same_sort) impl_->ordered = false;
  impl_->sort = std::move(parsed);
  impl_->sort_text.assign(sort);
  impl_->Rebuild(true, same_sort);
}

const std::string& Recordset::Sort() const { return impl_->sort_text; }

int32_t Recordset::RecordCount() const {
  impl_->RequireOpen();
  // Deleted records keep their position in the view, so view.size() would count them too;
  // view_live goes down with each Delete().
  return ToInt32(static_cast<int64_t>(impl_->view_live));
}

void Recordset::MoveFirst() {
  impl_->RequireOpen();
  impl_->Settle();
  impl_->cursor = impl_->Live(0);
  impl_->PrefetchStart();
}

void Recordset::MoveNext() {
  impl_->RequireOpen();
  impl_->Settle();
  if (impl_->cursor >= impl_->view.size()) Fail();
  impl_->cursor = impl_->Live(impl_->cursor + 1);
  impl_->PrefetchView(impl_->cursor);
}

bool Recordset::Eof() const {
  impl_->RequireOpen();
  // A record being added counts as current even when the view is empty or the cursor is past its
  // end.
  return impl_->edit != Impl::Edit::kAdding && impl_->cursor >= impl_->view.size();
}

std::optional<std::string_view> Recordset::Value(int column) const {
  impl_->RequireOpen();
  const size_t c = impl_->CheckColumn(column);
  // During an edit every column is read from the row buffer, so changes show before Update().
  if (impl_->edit != Impl::Edit::kNone) {
    if (impl_->row_null[c]) return std::nullopt;
    return std::string_view(impl_->row[c]);
  }
  if (!impl_->OnLiveRecord()) Fail();
  return impl_->Stored(impl_->view[impl_->cursor], c);
}

void Recordset::Values(std::span<const int> columns,
                       std::span<std::optional<std::string_view>> values) const {
  const Impl& s = *impl_;
  s.RequireOpen();
  if (s.edit != Impl::Edit::kNone) {
    // Each column is checked as it is reached, so entries before a bad one are already written
    // when it fails.
    for (size_t i = 0; i < columns.size(); ++i) values[i] = s.RowValue(s.CheckColumn(columns[i]));
    return;
  }
  if (!s.OnLiveRecord()) Fail();
  if (!s.codec.Values(s.records[s.view[s.cursor]], columns, values.data())) Fail();
}

std::optional<std::string_view> Recordset::Value(std::string_view column) const {
  return Value(impl_->Find(column));
}

std::optional<Recordset::Origin> Recordset::CurrentOrigin() const {
  const Impl& s = *impl_;
  s.RequireOpen();
  if (s.edit != Impl::Edit::kNone) return std::nullopt;
  if (!s.OnLiveRecord()) Fail();
  if (s.origins.empty()) return std::nullopt;
  // Origins are kept by record number, not by position in the view, hence the step through view.
  const StoredOrigin& stored = s.origins[s.view[s.cursor]];
  if (!stored.present()) return std::nullopt;
  return stored.origin();
}

bool Recordset::HasOrigins() const { return !impl_->origins.empty(); }

void Recordset::KeepOriginsThrough(std::string_view column) {
  // The name is resolved once, here; a later call replaces the column rather than adding one.
  impl_->origin_kept_through = impl_->Find(column);
}

void Recordset::SetCollect(std::string_view column, std::string_view value) {
  SetValue(column, value);
}

void Recordset::Delete() {
  Impl& s = *impl_;
  s.RequireOpen();
  // A record being added is not in the set yet: there is nothing to delete.
  if (s.edit == Impl::Edit::kAdding || !s.OnLiveRecord()) Fail();
  s.edit = Impl::Edit::kNone;  // pending changes of the deleted record are dropped
  s.records.Erase(s.view[s.cursor]);
  if (s.skip.empty()) {
    // Built at the first deletion, each position pointing to itself. The extra entry stands for
    // the end of the view, so that deleting the last record has somewhere to point.
    s.skip.resize(s.view.size() + 1);
    std::iota(s.skip.begin(), s.skip.end(), 0u);
  }
  // The cursor stays put and only the link moves on. In a view of 4, deleting position 1 turns {0,
  // 1, 2, 3, 4} into {0, 2, 2, 3, 4}; deleting position 3 links it to 4, the end.
  s.skip[s.cursor] = static_cast<uint32_t>(s.cursor + 1);
  --s.view_live;
  s.view_whole = false;
}

}  // namespace tarnova
