// Recordset: the in-memory table that holds the PC records, with the operations of a
// connection-less record set.
//
// Rules callers rely on:
//  1. The filter and the sort stay in force until replaced. The empty filter shows every record
//     still in the set, in the current sort order.
//  2. RecordCount() is exact for the current view.
//  3. MoveFirst(), then MoveNext() until Eof(), visits every record of the view once, in sort
//     order (load order while no sort is set).
//  4. A deleted record leaves the set and every view; deleting the current record and moving
//     next continues with the record after it.
//  5. The view is a snapshot taken when the filter or the sort is set: a record that leaves the
//     filter through an edit is neither skipped nor repeated by the walk in progress.
//  6. Column names match without regard to ASCII letter case.
//  7. A column of a new record that was never set reads as Null (nullopt).
//
// Values are bytes, kept whole and read back exactly as stored: fixed-length text is not
// padded, and a value longer than its column's defined size is kept (refusing it would lose the
// user's text at the next write-back).
//
// Filter: terms `column = 'text'` or `column <> 'text'` (two single quotes stand for one inside
// the text), joined by OR or AND (AND binds tighter), keywords in any case. In a criterion a
// Null compares as empty text. Sort: "column ASC" (or DESC), stable, text compared with ASCII
// letters folded to one case, Null first; DESC reverses the order (Null last) and equal keys
// keep load order either way; several keys are separated by commas.
//
// The view: setting the filter or the sort builds it afresh from the records as they are then
// and makes its first record current. A record added later joins the current view at its end,
// whatever the filter and the sort, until either is next set. AddNew(), a move, and setting the
// filter or the sort first store an edit in progress, as Update() does.
//
// Failures throw tarnova::Error: 5 for an unknown column, a filter or sort that does not parse,
// a column kind other than the two text kinds, a cursor or lock kind other than keyset and
// optimistic, or a call in the wrong state (building after Open(), anything else before it, no
// current record or a deleted one, Update() without an edit, Delete() of a record being added).
// A filter or sort that fails leaves the old one in force.
//
// Costs: every operation is O(1) or O(log n) per record, except setting the filter or the
// sort, which is O(n log n). The order of the current sort is kept while no record is added and
// no sort column changes, and setting only the filter then costs O(n). Setting the filter or the
// sort it already has, with no record added, stored or deleted since the view was taken, keeps
// the view (and makes its first record current); a new sort over an unchanged filter takes the
// records in view from the view without running the filter again.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnova {

// Column kinds, as the record-set component numbers them.
inline constexpr int kAdChar = 129;     // fixed-length text
inline constexpr int kAdVarChar = 200;  // variable-length text
inline constexpr int kAdFldUpdatable = 4;
inline constexpr int kAdOpenKeyset = 1;
inline constexpr int kAdLockOptimistic = 3;

class Recordset {
  // Where a record placed for packing in place takes its values and their ends.
  struct Place {
    char* text;
    uint32_t* ends;
  };
  struct Impl;
  struct ShortValue;
  struct StoredOrigin;

 public:
  Recordset();
  ~Recordset();
  Recordset(const Recordset&) = delete;
  Recordset& operator=(const Recordset&) = delete;

  // ---- Building: columns first, then Open().

  // Appends a column; only before Open(). A duplicate name (in any letter case) fails with 5.
  void AppendField(std::string_view name, int type, int32_t defined_size, int attributes);
  void SetCursorType(int cursor_type);
  void SetLockType(int lock_type);
  // Opens the set with no source and no connection: an empty table held in memory.
  void Open();

  int ColumnCount() const;
  // The index of a column by name (any letter case); throws 5 when there is none.
  int ColumnIndex(std::string_view name) const;
  const std::string& ColumnName(int column) const;
  int ColumnType(int column) const;
  int32_t ColumnDefinedSize(int column) const;

  // ---- Adding: AddNew(), set values, Update(). The new record becomes the current record.

  void AddNew();
  // Sets a column of the record being added or edited (SetValue on the current record starts
  // an edit, as Collect does).
  void SetValue(int column, std::string_view value);
  void SetValue(std::string_view column, std::string_view value);
  // Makes a column of the record being added or edited Null.
  void SetNull(int column);
  // Stores the record being added or edited.
  void Update();

  // Adds a whole record at once, as AddNew(), a SetValue() for each column that has a value and
  // Update() would: values[i] is the value of column i, nullopt for Null, one entry per column
  // (else 5). An edit in progress is stored first; the new record becomes the current record.
  // The values are copied once, straight into the record's storage, and may be views into any
  // text the caller holds.
  void AddRecord(std::span<const std::optional<std::string_view>> values);

  // Adds a record as AddRecord() would, its values written by `write(text, ends)` straight into
  // the record's storage, so that nothing copies them again: back to back in column order from
  // `text`, which has room for `room` bytes, column c's value ending ends[c] bytes into `text`;
  // a column whose end is left kNull is Null. Ends out of order or beyond the room fail with 5
  // and add nothing; a room within a few hundred bytes of 4 GiB, or more, fails with 6.
  static constexpr uint32_t kNull = 0xFFFFFFFF;
  template <typename Write>
  void AddRecordInPlace(size_t room, Write&& write) {
    const Place place = PlaceRecord(room);
    write(place.text, place.ends);
    AddPlaced();
  }

  // Where a record came from: an offset and a length in a source the set neither reads nor
  // checks, for a caller that writes records back as they came. Only records of a Batch carry
  // one. A record keeps its origin while its values are those it was added with, edits of the
  // column named by KeepOriginsThrough() apart: an edit that changes any other value drops it.
  struct Origin {
    uint64_t offset;
    uint32_t length;  // below kNull
  };

  // Records packed apart from the set, each written as AddRecordInPlace() writes one, then
  // added by AddBatch() in the order they were packed. The packing writes nothing of the set and
  // reads only what Open() fixed (the columns' packing and which of them are short), so it may be
  // done on another thread while the set is used. For the set that made it only.
  class Batch {
   public:
    Batch(Batch&&) noexcept;
    Batch& operator=(Batch&&) noexcept;
    ~Batch();
    template <typename Write>
    void AddRecordInPlace(size_t room, Write&& write) {
      const Place place = PlaceRecord(room);
      write(place.text, place.ends);
      AddPlaced();
    }
    // Gives the record added last the origin `origin`.
    void SetOrigin(Origin origin);
    size_t size() const { return sizes_.size(); }

   private:
    friend class Recordset;
    Batch(const Impl& set, size_t room);
    Place PlaceRecord(size_t room);
    void AddPlaced();

    const Impl* set_;
    std::unique_ptr<char[]> block_;
    size_t capacity_ = 0;
    size_t used_ = 0;
    std::vector<uint32_t> sizes_;
    std::vector<ShortValue> shorts_;     // per record, the set's short values
    std::vector<StoredOrigin> origins_;  // per record; empty while none has one
    size_t placed_room_ = 0;
    bool placed_wide_ = false;
    std::vector<uint32_t> placed_ends_;
  };
  // A batch with room for about `room` bytes of records; it grows as needed.
  Batch NewBatch(size_t room) const;
  // Adds the batch's records as AddRecordInPlace() would have added them, in their order.
  void AddBatch(Batch batch);

  // ---- The view.

  void SetFilter(std::string_view criteria);
  const std::string& Filter() const;
  void SetSort(std::string_view sort);
  const std::string& Sort() const;
  int32_t RecordCount() const;

  void MoveFirst();
  void MoveNext();
  bool Eof() const;

  // The value of a column of the current record: nullopt for Null. The view stays valid until
  // the record is next changed.
  std::optional<std::string_view> Value(int column) const;
  std::optional<std::string_view> Value(std::string_view column) const;
  // Value(columns[i]) into values[i] for each i, the record looked up once for them all.
  // `values` holds at least as many as `columns`.
  void Values(std::span<const int> columns,
              std::span<std::optional<std::string_view>> values) const;

  // The origin of the current record; nullopt when it has none, or while it is being edited.
  std::optional<Origin> CurrentOrigin() const;
  // Whether some record of the set may have an origin.
  bool HasOrigins() const;
  // Edits of this column leave a record's origin in place (none by default).
  void KeepOriginsThrough(std::string_view column);

  // Sets a column of the current record (starts an edit; Update() stores it).
  void SetCollect(std::string_view column, std::string_view value);
  // Deletes the current record only; the position stays on it until the next move.
  void Delete();

 private:
  Place PlaceRecord(size_t room);
  void AddPlaced();

  std::unique_ptr<Impl> impl_;
};

}  // namespace tarnova
