// The record set held in memory: the records, each packed by PackedRecordCodec and kept in
// PackedRecords, and the view and the cursor over them. The filter and sort texts are parsed by
// record_criteria.h.
//
// A deleted record is erased; its number is never reused, so it stays valid in any view. An
// edit unpacks the record into a scratch row that keeps its capacity from record to record, and
// Update() packs it back: adding a record allocates nothing of its own.
//
// The view is the list of record numbers in view order, taken when the filter or the sort is
// set. Deleting marks the position in a union-find array ("next live position at or after"),
// built at the first delete in the view, so that moving past any number of deleted records
// costs amortised O(log n) and a walk that deletes as it goes stays linear.
//
// The order of the current sort over every record is kept while no record is added and no
// sort column changes, so that setting only the filter afterwards costs O(n), not a sort. The
// filter is decided in record order, which reads the packed records in the order they lie in
// memory, and then applied to that order. The values of short fixed-length columns (STATUS,
// which every filter of a sync run tests) are also kept side by side in one array, so that such
// a filter need not touch the records at all.
#include "records/recordset.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <limits>
#include <numeric>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "records/packed_record.h"
#include "records/record_criteria.h"

namespace tarnova {
namespace {

[[noreturn]] void Fail() { throw Error(kInvalidProcedureCall); }

static_assert(Recordset::kNull == PackedRecordCodec::kNull);

struct FoldedHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const {
    uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (char c : s) h = (h ^ static_cast<unsigned char>(FoldAscii(c))) * 1099511628211ull;
    return static_cast<size_t>(h);
  }
};

struct FoldedEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return EqualFolded(a, b); }
};

// A record's place in the sort, taken once before sorting so that most comparisons need neither
// record's packed text: the first 16 bytes of its first key, letters folded, zero-padded and read
// big-endian, so that comparing the words compares the bytes.
struct SortEntry {
  uint64_t high;
  uint64_t low;
  uint32_t record;
  uint32_t length;  // 0 for Null, else 1 + the key's length, at most kPrefixBytes + 2
};
constexpr size_t kPrefixBytes = 16;

// Orders `entries` by their first eight folded bytes (descending: the reverse), keeping the order
// of those that share them: a radix sort, a byte at a time from the last, in linear time.
void SortByHigh(std::vector<SortEntry>& entries, bool descending) {
  std::vector<SortEntry> sorted(entries.size());
  const uint64_t flip = descending ? ~uint64_t{0} : 0;
  for (int shift = 0; shift < 64; shift += 8) {
    const auto digit = [flip, shift](const SortEntry& e) {
      return static_cast<size_t>(((e.high ^ flip) >> shift) & 0xFF);
    };
    std::array<size_t, 257> start{};
    for (const SortEntry& e : entries) ++start[digit(e) + 1];
    // A byte all the entries share leaves their order as it is.
    if (std::find(start.begin() + 1, start.end(), entries.size()) != start.end()) continue;
    std::partial_sum(start.begin(), start.end(), start.begin());
    for (const SortEntry& e : entries) sorted[start[digit(e)]++] = e;
    entries.swap(sorted);
  }
}

uint64_t FoldedWord(std::string_view text, size_t from) {
  uint64_t word = 0;
  for (size_t i = from; i < from + 8; ++i) {
    word = (word << 8) | (i < text.size() ? static_cast<unsigned char>(FoldAscii(text[i])) : 0u);
  }
  return word;
}

// A value of a short fixed-length column as a criterion compares it (Null as empty text), kept
// beside the packed records; kNotShort when the value is longer and must be read from its record.
constexpr size_t kShortBytes = 8;
constexpr unsigned char kNotShort = 0xFF;

// The head before `room` bytes of values placed at `placed` with a head of the width that
// `placed_wide` says, written as Append() would pack the record: narrow where the values fit
// it, the values then moved up to it. Returns the record's size; ends out of order or beyond the
// room fail with 5.
size_t PackPlaced(const PackedRecordCodec& codec, char* placed, bool placed_wide, size_t room,
                  const uint32_t* ends) {
  uint32_t total = 0;
  for (size_t c = 0; c < codec.columns(); ++c) {
    if (ends[c] == Recordset::kNull) continue;
    if (ends[c] < total || ends[c] > room) Fail();
    total = ends[c];
  }
  const bool wide = total > std::numeric_limits<uint16_t>::max();
  if (placed_wide && !wide) {
    std::memmove(placed + codec.HeadSize(false), placed + codec.HeadSize(true), total);
  }
  codec.PackHead(ends, wide, placed);
  return codec.HeadSize(wide) + total;
}

// The room asked for a record's values, checked: its size and the ends of its values must fit
// 32 bits, clear of kNull. Returns whether the head it takes is wide.
bool PlacedWide(const PackedRecordCodec& codec, size_t room) {
  if (room >= Recordset::kNull - codec.HeadSize(true)) throw Error(kOverflow);
  return room > std::numeric_limits<uint16_t>::max();
}

}  // namespace

struct Recordset::ShortValue {
  char text[kShortBytes];
  unsigned char size;
};

// An origin in twelve bytes rather than sixteen: the set keeps one per record.
struct Recordset::StoredOrigin {
  uint32_t offset_low;
  uint32_t offset_high;
  uint32_t length;  // kNull: no origin

  static StoredOrigin Of(Origin origin) {
    return {static_cast<uint32_t>(origin.offset), static_cast<uint32_t>(origin.offset >> 32),
            origin.length};
  }
  static constexpr StoredOrigin None() { return {0, 0, kNull}; }
  bool present() const { return length != kNull; }
  Origin origin() const { return {(uint64_t{offset_high} << 32) | offset_low, length}; }
};

struct Recordset::Impl {
  struct Column {
    std::string name;
    int type;
    int32_t defined_size;
  };
  enum class Edit { kNone, kChanging, kAdding };

  std::vector<Column> columns;
  std::unordered_map<std::string, int, FoldedHash, FoldedEqual> by_name;
  bool open = false;

  PackedRecords records;  // empty once deleted
  // Per record, where it came from; empty while no record has an origin.
  std::vector<StoredOrigin> origins;
  int origin_kept_through = -1;  // the column whose edits keep an origin

  // The short fixed-length columns (STATUS): per column its index among them or -1, and their
  // values for every record, record r's at r * short_count. A filter on them then reads this
  // small array, not every record's packed text.
  std::vector<int> short_index;
  std::vector<size_t> short_columns;  // by their index among them
  size_t short_count = 0;
  std::vector<ShortValue> shorts;
  bool filter_reads_records = false;  // a term of the filter is on another column

  std::string filter_text, sort_text;
  Criterion filter;
  std::vector<SortKey> sort;

  // Every record live when the current sort was taken, in its order; valid while `ordered`.
  std::vector<uint32_t> sorted;
  bool ordered = false;

  std::vector<uint32_t> view;  // record numbers in view order
  std::vector<uint32_t> skip;  // union-find over view positions (+1 end); empty: none deleted
  size_t view_live = 0;
  size_t cursor = 0;  // view position; view.size() is the end

  Edit edit = Edit::kNone;
  std::vector<std::string> row;  // the record being added or edited
  std::vector<bool> row_null;

  // Made afresh at each column append; it also keeps the column count, which `columns` would
  // give only through a division on every value read.
  PackedRecordCodec codec;
  size_t column_count() const { return codec.columns(); }

  void RequireOpen() const {
    if (!open) Fail();
  }
  size_t CheckColumn(int column) const {
    if (column < 0 || static_cast<size_t>(column) >= column_count()) Fail();
    return static_cast<size_t>(column);
  }
  int Find(std::string_view name) const {
    const auto it = by_name.find(name);
    if (it == by_name.end()) Fail();
    return it->second;
  }
  bool OnLiveRecord() const { return cursor < view.size() && !records[view[cursor]].empty(); }

  std::optional<std::string_view> Stored(uint32_t record, size_t column) const {
    return codec.Value(records[record], column);
  }

  std::optional<std::string_view> RowValue(size_t column) const {
    if (row_null[column]) return std::nullopt;
    return std::string_view(row[column]);
  }

  void BeginEdit() {
    if (edit != Edit::kNone) return;
    if (!OnLiveRecord()) Fail();
    for (size_t c = 0; c < column_count(); ++c) {
      const auto value = Stored(view[cursor], c);
      row_null[c] = !value;
      row[c].assign(value.value_or(std::string_view()));
    }
    edit = Edit::kChanging;
  }

  void Store() {
    const auto row_value = [this](size_t c) { return RowValue(c); };
    if (edit == Edit::kChanging) {
      const uint32_t record = view[cursor];
      if (ordered && ChangesSortColumn(record)) ordered = false;
      if (!origins.empty() && origins[record].present() && ChangesOrigin(record)) {
        origins[record] = StoredOrigin::None();
      }
      records.Replace(record, codec, row_value);
      NoteShorts(record, row_value);
    } else {
      Append(row_value);
    }
    edit = Edit::kNone;
  }

  template <typename ValueOf>
  void NoteShorts(uint32_t record, const ValueOf& value_of) {
    NoteShortsAt(shorts.data() + record * short_count, value_of);
  }
  // The short values of a record whose column c holds value_of(c), at `out`.
  template <typename ValueOf>
  void NoteShortsAt(ShortValue* out_of, const ValueOf& value_of) const {
    for (size_t k = 0; k < short_count; ++k) {
      const size_t c = short_columns[k];
      ShortValue& out = out_of[k];
      const std::string_view value = value_of(c).value_or(std::string_view());
      if (value.size() > kShortBytes) {
        out.size = kNotShort;
      } else {
        // An empty view may have no data at all, which memcpy must not be given.
        if (!value.empty()) std::memcpy(out.text, value.data(), value.size());
        out.size = static_cast<unsigned char>(value.size());
      }
    }
  }

  // Adds a record whose column c holds value_of(c) to the set; it becomes the current record.
  template <typename ValueOf>
  void Append(const ValueOf& value_of) {
    shorts.resize(shorts.size() + short_count);
    NoteShorts(static_cast<uint32_t>(records.size()), value_of);
    try {
      records.Add(codec, value_of);
    } catch (...) {
      shorts.resize(shorts.size() - short_count);
      throw;
    }
    Joined(static_cast<uint32_t>(records.size() - 1));
  }

  // A record packed in place: where its values go, and their ends (kNull: Null).
  char* placed = nullptr;
  size_t placed_room = 0;
  bool placed_wide = false;
  std::vector<uint32_t> placed_ends;

  // Writes the head of the record placed, packed as Append() would pack it, and adds it.
  void AppendPlaced() {
    const size_t size = PackPlaced(codec, placed, placed_wide, placed_room, placed_ends.data());
    shorts.resize(shorts.size() + short_count);
    records.AddPlaced(placed, size);
    const auto record = static_cast<uint32_t>(records.size() - 1);
    NoteShorts(record, [this, record](size_t c) { return Stored(record, c); });
    Joined(record);
  }

  // A record just added joins the view and becomes the current record.
  void Joined(uint32_t record) {
    ordered = false;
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

  // Whether the edit in progress gives `record` another value in a column other than the one
  // whose edits keep its origin.
  bool ChangesOrigin(uint32_t record) const {
    for (size_t c = 0; c < column_count(); ++c) {
      if (static_cast<int>(c) != origin_kept_through && Stored(record, c) != RowValue(c)) {
        return true;
      }
    }
    return false;
  }

  // Whether the edit in progress gives `record` another value in a column of the sort.
  bool ChangesSortColumn(uint32_t record) const {
    return std::any_of(sort.begin(), sort.end(), [&](const SortKey& key) {
      const auto c = static_cast<size_t>(key.column);
      return Stored(record, c) != RowValue(c);
    });
  }

  // An edit in progress is stored before the cursor moves or the view changes.
  void Settle() {
    if (edit != Edit::kNone) Store();
  }

  // Asks for the head of a record's packed text (its mask and end offsets, and the first
  // values) ahead of its use. A sorted view visits records far apart in memory, and even a pass
  // in record order meets a new block every kilobyte or so: waiting for each would cost more
  // than all the work done on it. The helpers are always inlined: g++ 12 takes a function made
  // only of prefetches for one without effect and drops the call.
  [[gnu::always_inline]] void Prefetch(size_t record) const {
#if defined(__GNUC__)
    if (record >= records.size()) return;
    const char* head = records[record].data();
    __builtin_prefetch(head);
    __builtin_prefetch(head + 64);
#endif
  }
  static constexpr size_t kAhead = 8;  // records between a prefetch and the use

  // Before the cursor moves to `pos`: the record object kAhead * 2 positions on is fetched, and
  // so can give the address of its text when it is kAhead positions on.
  [[gnu::always_inline]] void PrefetchView(size_t pos) const {
#if defined(__GNUC__)
    if (pos + 2 * kAhead < view.size())
      __builtin_prefetch(records.SlotAddress(view[pos + 2 * kAhead]));
    if (pos + kAhead < view.size()) Prefetch(view[pos + kAhead]);
#endif
  }

  // The same for the first positions of the view, before a walk starts.
  void PrefetchStart() const {
    for (size_t pos = 0; pos < kAhead && pos < view.size(); ++pos) Prefetch(view[pos]);
    for (size_t pos = 0; pos < kAhead; ++pos) PrefetchView(pos);
  }

  // The first view position at or after `pos` that holds a live record; view.size() at the end.
  size_t Live(size_t pos) {
    if (skip.empty()) return pos;
    while (skip[pos] != pos) {
      skip[pos] = skip[skip[pos]];
      pos = skip[pos];
    }
    return pos;
  }

  bool Matches(uint32_t record) const {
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

  // The order of two records by one key: negative, zero or positive.
  int CompareBy(const SortKey& key, uint32_t a, uint32_t b) const {
    const auto va = Stored(a, static_cast<size_t>(key.column));
    const auto vb = Stored(b, static_cast<size_t>(key.column));
    const int order = !va || !vb
                          ? static_cast<int>(va.has_value()) - static_cast<int>(vb.has_value())
                          : CompareFolded(*va, *vb);
    return key.descending ? -order : order;
  }

  SortEntry EntryOf(uint32_t record) const {
    const auto key = Stored(record, static_cast<size_t>(sort.front().column));
    if (!key) return {0, 0, record, 0};
    const size_t length = std::min(key->size(), kPrefixBytes + 1);
    return {FoldedWord(*key, 0), FoldedWord(*key, 8), record, static_cast<uint32_t>(1 + length)};
  }

  // The order of two entries by the first key, ascending: the prefixes decide unless they are
  // equal and a key is longer than they are.
  int ComparePrefixes(const SortEntry& a, const SortEntry& b) const {
    if (a.length == 0 || b.length == 0) {
      return static_cast<int>(a.length != 0) - static_cast<int>(b.length != 0);
    }
    if (a.high != b.high) return a.high < b.high ? -1 : 1;
    if (a.low != b.low) return a.low < b.low ? -1 : 1;
    if (a.length <= kPrefixBytes + 1 && b.length <= kPrefixBytes + 1) {
      return a.length == b.length ? 0 : (a.length < b.length ? -1 : 1);
    }
    const auto column = static_cast<size_t>(sort.front().column);
    return CompareFolded(*Stored(a.record, column), *Stored(b.record, column));
  }

  bool SortsBefore(const SortEntry& a, const SortEntry& b) const {
    int order = ComparePrefixes(a, b);
    if (sort.front().descending) order = -order;
    for (size_t k = 1; order == 0 && k < sort.size(); ++k) {
      order = CompareBy(sort[k], a.record, b.record);
    }
    // Equal keys keep load order: the same order a stable sort of the records gives.
    return order != 0 ? order < 0 : a.record < b.record;
  }

  // Takes the order of the current sort over every live record.
  void SortAll() {
    std::vector<SortEntry> entries;
    entries.reserve(records.size());
    for (size_t r = 0; r < records.size(); ++r) {
      Prefetch(r + kAhead);
      if (!records[r].empty()) entries.push_back(EntryOf(static_cast<uint32_t>(r)));
    }
    // Most pairs differ in their first eight bytes; only the runs that share them are left to
    // the whole comparison.
    SortByHigh(entries, sort.front().descending);
    for (size_t begin = 0; begin < entries.size();) {
      size_t end = begin + 1;
      while (end < entries.size() && entries[end].high == entries[begin].high) ++end;
      if (end - begin > 1) {
        std::sort(entries.begin() + static_cast<ptrdiff_t>(begin),
                  entries.begin() + static_cast<ptrdiff_t>(end),
                  [this](const SortEntry& a, const SortEntry& b) { return SortsBefore(a, b); });
      }
      begin = end;
    }
    sorted.resize(entries.size());
    std::transform(entries.begin(), entries.end(), sorted.begin(),
                   [](const SortEntry& e) { return e.record; });
    ordered = true;
  }

  void Rebuild() {
    std::vector<uint32_t> fresh;
    const auto in_view = [this](size_t r) {
      if (filter_reads_records) Prefetch(r + kAhead);
      return !records[r].empty() && Matches(static_cast<uint32_t>(r));
    };
    if (sort.empty()) {
      for (size_t r = 0; r < records.size(); ++r) {
        if (in_view(r)) fresh.push_back(static_cast<uint32_t>(r));
      }
    } else {
      if (!ordered) SortAll();
      std::vector<char> keep(records.size());
      for (size_t r = 0; r < records.size(); ++r) keep[r] = in_view(r) ? 1 : 0;
      for (uint32_t r : sorted) {
        if (keep[r]) fresh.push_back(r);
      }
    }
    view = std::move(fresh);
    skip.clear();
    view_live = view.size();
    cursor = 0;
  }

  ColumnLookup Lookup() const {
    return [this](std::string_view name) { return Find(name); };
  }
};

Recordset::Recordset() : impl_(std::make_unique<Impl>()) {}
Recordset::~Recordset() = default;

void Recordset::AppendField(std::string_view name, int type, int32_t defined_size,
                            int /*attributes*/) {
  // Every column holds text: a column of another kind would promise conversions this set
  // does not make. The defined size and the attributes change nothing (values are kept whole).
  if (impl_->open || name.empty() || (type != kAdChar && type != kAdVarChar)) Fail();
  const int index = static_cast<int>(impl_->columns.size());
  if (!impl_->by_name.emplace(std::string(name), index).second) Fail();
  impl_->columns.push_back({std::string(name), type, defined_size});
  impl_->codec = PackedRecordCodec(impl_->columns.size());
}

// Only the keyset cursor and optimistic locking are held: anything else would promise behaviour
// this set does not have.
void Recordset::SetCursorType(int cursor_type) {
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
    const bool is_short = column.type == kAdChar && column.defined_size > 0 &&
                          static_cast<size_t>(column.defined_size) <= kShortBytes;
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
  impl_->Settle();
  for (size_t c = 0; c < impl_->column_count(); ++c) {
    impl_->row[c].clear();
    impl_->row_null[c] = true;
  }
  impl_->edit = Impl::Edit::kAdding;
}

void Recordset::SetValue(int column, std::string_view value) {
  impl_->RequireOpen();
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
  if (values.size() != impl_->column_count()) Fail();
  impl_->Settle();
  const auto value_of = [values](size_t c) { return values[c]; };
  impl_->Append(value_of);
}

Recordset::Place Recordset::PlaceRecord(size_t room) {
  Impl& s = *impl_;
  s.RequireOpen();
  s.Settle();
  s.placed_wide = PlacedWide(s.codec, room);
  const size_t head = s.codec.HeadSize(s.placed_wide);
  s.placed = s.records.Place(head + room);
  s.placed_room = room;
  s.placed_ends.assign(s.column_count(), kNull);
  return {s.placed + head, s.placed_ends.data()};
}

void Recordset::AddPlaced() { impl_->AppendPlaced(); }

Recordset::Batch::Batch(const Impl& set, size_t room)
    : set_(&set), block_(std::make_unique_for_overwrite<char[]>(room)), capacity_(room) {}
Recordset::Batch::Batch(Batch&&) noexcept = default;
Recordset::Batch& Recordset::Batch::operator=(Batch&&) noexcept = default;
Recordset::Batch::~Batch() = default;

Recordset::Place Recordset::Batch::PlaceRecord(size_t room) {
  const PackedRecordCodec& codec = set_->codec;
  placed_wide_ = PlacedWide(codec, room);
  const size_t head = codec.HeadSize(placed_wide_);
  if (capacity_ - used_ < head + room) {
    // Rare: the room asked for is a line's size, and records come out smaller than their lines.
    const size_t capacity = capacity_ + std::max(capacity_ / 4, head + room);
    auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
    if (used_ > 0) std::memcpy(bigger.get(), block_.get(), used_);
    block_ = std::move(bigger);
    capacity_ = capacity;
  }
  placed_room_ = room;
  placed_ends_.assign(codec.columns(), kNull);
  return {block_.get() + used_ + head, placed_ends_.data()};
}

void Recordset::Batch::SetOrigin(Origin origin) {
  if (sizes_.empty() || origin.length == kNull) Fail();
  // Records added before without one.
  origins_.resize(sizes_.size() - 1, StoredOrigin::None());
  origins_.push_back(StoredOrigin::Of(origin));
}

void Recordset::Batch::AddPlaced() {
  const PackedRecordCodec& codec = set_->codec;
  char* const record = block_.get() + used_;
  const size_t size = PackPlaced(codec, record, placed_wide_, placed_room_, placed_ends_.data());
  // The short values are taken here, from the record just written, not by the set from memory
  // that another thread wrote.
  shorts_.resize(shorts_.size() + set_->short_count);
  const std::string_view packed(record, size);
  set_->NoteShortsAt(shorts_.data() + shorts_.size() - set_->short_count,
                     [&](size_t c) { return codec.Value(packed, c); });
  sizes_.push_back(static_cast<uint32_t>(size));
  used_ += size;
}

Recordset::Batch Recordset::NewBatch(size_t room) const {
  impl_->RequireOpen();
  return Batch(*impl_, room);
}

void Recordset::AddBatch(Batch batch) {
  Impl& s = *impl_;
  s.RequireOpen();
  if (batch.set_ != &s) Fail();
  s.Settle();
  const size_t n = batch.size();
  if (n == 0) return;
  // Room first, so that nothing can fail once the records are in.
  const auto make_room = [n](auto& v, size_t each) {
    if (v.capacity() - v.size() < n * each) v.reserve(std::max(v.size() + n * each, 2 * v.size()));
  };
  make_room(s.view, 1);
  if (!s.skip.empty()) make_room(s.skip, 1);
  make_room(s.shorts, s.short_count);
  const size_t first = s.records.size();
  if (!batch.origins_.empty() || !s.origins.empty()) {
    if (s.origins.capacity() < first + n) s.origins.reserve(std::max(first + n, 2 * first));
    s.origins.resize(first, StoredOrigin::None());
    s.origins.insert(s.origins.end(), batch.origins_.begin(), batch.origins_.end());
    s.origins.resize(first + n, StoredOrigin::None());
  }
  s.records.AddBlock(std::move(batch.block_), batch.sizes_);
  s.shorts.insert(s.shorts.end(), batch.shorts_.begin(), batch.shorts_.end());
  for (size_t r = first; r < first + n; ++r) s.Joined(static_cast<uint32_t>(r));
}

void Recordset::SetFilter(std::string_view criteria) {
  impl_->RequireOpen();
  Criterion parsed = ParseFilter(criteria, impl_->Lookup());
  impl_->Settle();
  impl_->filter = std::move(parsed);
  impl_->filter_text.assign(criteria);
  impl_->filter_reads_records = false;
  for (const std::vector<Term>& group : impl_->filter) {
    for (const Term& term : group) {
      if (impl_->short_index[static_cast<size_t>(term.column)] < 0) {
        impl_->filter_reads_records = true;
      }
    }
  }
  impl_->Rebuild();
}

const std::string& Recordset::Filter() const { return impl_->filter_text; }

void Recordset::SetSort(std::string_view sort) {
  impl_->RequireOpen();
  std::vector<SortKey> parsed = ParseSort(sort, impl_->Lookup());
  impl_->Settle();
  if (parsed != impl_->sort) impl_->ordered = false;
  impl_->sort = std::move(parsed);
  impl_->sort_text.assign(sort);
  impl_->Rebuild();
}

const std::string& Recordset::Sort() const { return impl_->sort_text; }

int32_t Recordset::RecordCount() const {
  impl_->RequireOpen();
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
  return impl_->edit != Impl::Edit::kAdding && impl_->cursor >= impl_->view.size();
}

std::optional<std::string_view> Recordset::Value(int column) const {
  impl_->RequireOpen();
  const size_t c = impl_->CheckColumn(column);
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
    for (size_t i = 0; i < columns.size(); ++i) values[i] = s.RowValue(s.CheckColumn(columns[i]));
    return;
  }
  if (!s.OnLiveRecord()) Fail();
  const std::string_view packed = s.records[s.view[s.cursor]];
  for (size_t i = 0; i < columns.size(); ++i) {
    values[i] = s.codec.Value(packed, s.CheckColumn(columns[i]));
  }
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
  const StoredOrigin& stored = s.origins[s.view[s.cursor]];
  if (!stored.present()) return std::nullopt;
  return stored.origin();
}

bool Recordset::HasOrigins() const { return !impl_->origins.empty(); }

void Recordset::KeepOriginsThrough(std::string_view column) {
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
    s.skip.resize(s.view.size() + 1);
    std::iota(s.skip.begin(), s.skip.end(), 0u);
  }
  s.skip[s.cursor] = static_cast<uint32_t>(s.cursor + 1);
  --s.view_live;
}

}  // namespace tarnova
