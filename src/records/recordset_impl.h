// The record set's own parts, shared by the files that implement it (recordset.cpp, the API;
// recordset_edit.cpp, the edit row; recordset_view.cpp, the view and the cursor;
// recordset_batch.cpp, the records packed in place and in batches). Not for its callers.
//
// The records, each packed by PackedRecordCodec, are kept in PackedRecords. A deleted record is
// erased; its number is never reused, so it stays valid in any view. The values of short
// fixed-length columns (STATUS, which every filter of a sync run tests) are also kept side by
// side in one array, so that such a filter need not touch the records at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/text.h"
#include "records/packed_record.h"
#include "records/record_criteria.h"
#include "records/recordset.h"

namespace tarnova {
namespace recordset_internal {

[[noreturn]] inline void Fail() { throw Error(kInvalidProcedureCall); }

static_assert(Recordset::kNull == PackedRecordCodec::kNull);

// A column name's hash, the same for names equal but for ASCII case (FNV-1a).
inline uint64_t FoldedHash(std::string_view s) {
  uint64_t h = 14695981039346656037ull;
  for (char c : s) h = (h ^ static_cast<unsigned char>(FoldAscii(c))) * 1099511628211ull;
  return h;
}

// A value of a short fixed-length column as a criterion compares it (Null as empty text), kept
// beside the packed records; kNotShort when the value is longer and must be read from its record.
constexpr size_t kShortBytes = 8;
constexpr unsigned char kNotShort = 0xFF;

}  // namespace recordset_internal

struct Recordset::ShortValue {
  char text[recordset_internal::kShortBytes];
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
  // Per column, the hash of its name. A set has a few dozen columns, looked up by name a few
  // times each: a scan of these is as quick as a hash table, and costs no node per column.
  std::vector<uint64_t> name_hashes;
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
  // Whether the view still holds exactly the live records that pass the filter: no record was
  // added, stored or deleted since it was taken. A view taken again then needs no filter run.
  bool view_whole = false;

  Edit edit = Edit::kNone;
  std::vector<std::string> row;  // the record being added or edited
  std::vector<bool> row_null;

  // Made afresh at each column append; it also keeps the column count, which `columns` would
  // give only through a division on every value read.
  PackedRecordCodec codec;
  size_t column_count() const { return codec.columns(); }

  void RequireOpen() const {
    if (!open) recordset_internal::Fail();
  }
  size_t CheckColumn(int column) const {
    if (column < 0 || static_cast<size_t>(column) >= column_count()) recordset_internal::Fail();
    return static_cast<size_t>(column);
  }
  // The column named `name`, up to ASCII case, given its hash; -1 when there is none.
  int Lookup(std::string_view name, uint64_t hash) const {
    for (size_t c = 0; c < name_hashes.size(); ++c) {
      if (name_hashes[c] == hash && EqualFolded(columns[c].name, name)) return static_cast<int>(c);
    }
    return -1;
  }
  int Find(std::string_view name) const {
    const int column = Lookup(name, recordset_internal::FoldedHash(name));
    if (column < 0) recordset_internal::Fail();
    return column;
  }
  bool OnLiveRecord() const { return cursor < view.size() && !records[view[cursor]].empty(); }

  std::optional<std::string_view> Stored(uint32_t record, size_t column) const {
    return codec.Value(records[record], column);
  }

  std::optional<std::string_view> RowValue(size_t column) const {
    if (row_null[column]) return std::nullopt;
    return std::string_view(row[column]);
  }

  // Starts an edit of the current record: its values into the row.
  void BeginEdit();
  // Stores the row: the record edited, or a new one.
  void Store();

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
      if (value.size() > recordset_internal::kShortBytes) {
        out.size = recordset_internal::kNotShort;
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
  void AppendPlaced();

  // A record just added joins the view and becomes the current record.
  void Joined(uint32_t record);

  // Whether the edit in progress gives `record` another value in a column other than the one
  // whose edits keep its origin.
  bool ChangesOrigin(uint32_t record) const;

  // Whether the edit in progress gives `record` another value in a column of the sort.
  bool ChangesSortColumn(uint32_t record) const;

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

  bool Matches(uint32_t record) const;

  // Takes the order of the current sort over every live record.
  void SortAll();

  // Takes the view afresh; `same_filter`, `same_sort`: the filter, the sort, is the one the
  // view was taken with.
  void Rebuild(bool same_filter, bool same_sort);

  ColumnLookup Lookup() const {
    return [this](std::string_view name) { return Find(name); };
  }
};

}  // namespace tarnova
