// Records packed in place, one at a time into the set or many into a Batch on another thread:
// the caller writes the values, and the head is written after them, narrow where they fit it.
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "records/recordset_impl.h"

namespace tarnova {

using recordset_internal::Fail;

namespace {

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

void Recordset::Impl::AppendPlaced() {
  const size_t size = PackPlaced(codec, placed, placed_wide, placed_room, placed_ends.data());
  shorts.resize(shorts.size() + short_count);
  records.AddPlaced(placed, size);
  const auto record = static_cast<uint32_t>(records.size() - 1);
  NoteShorts(record, [this, record](size_t c) { return Stored(record, c); });
  Joined(record);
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

}  // namespace tarnova
