// One record of the record set packed into one run of bytes, so that a collection of tens of
// thousands of records costs little more than its text:
//
//   [flags][null mask, one bit per column][end offset per column][the values, back to back]
//
// The end offsets are 16-bit while a record's values total at most 65,535 bytes, else 32-bit
// (flag kWideEnds). Reading a value costs two offset loads; nothing is allocated.
//
// PackedRecords keeps the records of a set back to back in large blocks, so that adding one
// costs no allocation of its own and the records lie in memory in the order they were added.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarnova {

class PackedRecordCodec {
 public:
  explicit PackedRecordCodec(size_t columns = 0)
      : columns_(columns), mask_bytes_((columns + 7) / 8) {}

  size_t columns() const { return columns_; }

  // The size of a record whose column c holds value_of(c) (nullopt: Null), for c below
  // columns(). A record above 4 GiB, head included, throws tarnova::Error 6.
  template <typename ValueOf>
  size_t PackedSize(const ValueOf& value_of) const;
  // Packs that record into `out`, which has room for the PackedSize() bytes: each value is
  // copied once, straight into place.
  template <typename ValueOf>
  void PackInto(const ValueOf& value_of, size_t size, char* out) const;
  // The same record as a string.
  template <typename ValueOf>
  std::string Pack(const ValueOf& value_of) const {
    std::string out(PackedSize(value_of), '\0');
    PackInto(value_of, out.size(), out.data());
    return out;
  }

  // A record packed in place: its values are written back to back after a head of HeadSize()
  // bytes, column c's ending ends[c] bytes into them (kNull for Null, its bytes none), and then
  // PackHead() writes the head. Wide when the values total more than 65,535 bytes.
  static constexpr uint32_t kNull = std::numeric_limits<uint32_t>::max();
  size_t HeadSize(bool wide) const { return 1 + mask_bytes_ + columns_ * (wide ? 4 : 2); }
  void PackHead(const uint32_t* ends, bool wide, char* out) const;

  // Column `column` of a record packed as above: nullopt for Null. The view lies in `packed`.
  std::optional<std::string_view> Value(std::string_view packed, size_t column) const {
    if (static_cast<unsigned char>(packed[1 + column / 8]) & (1u << (column % 8))) {
      return std::nullopt;
    }
    const size_t width = (static_cast<unsigned char>(packed[0]) & kWideEnds) ? 4 : 2;
    const char* ends = packed.data() + 1 + mask_bytes_;
    auto end_of = [&](size_t c) -> size_t {
      if (width == 2) {
        uint16_t v;
        std::memcpy(&v, ends + c * 2, 2);
        return v;
      }
      uint32_t v;
      std::memcpy(&v, ends + c * 4, 4);
      return v;
    };
    const size_t begin = column == 0 ? 0 : end_of(column - 1);
    const size_t text = 1 + mask_bytes_ + columns_ * width;
    return packed.substr(text + begin, end_of(column) - begin);
  }
  // Value(packed, columns[i]) into values[i] for each i, the head read once for them all.
  // Returns false, at the first column not below columns(), when there is one.
  bool Values(std::string_view packed, std::span<const int> columns,
              std::optional<std::string_view>* values) const;

 private:
  static constexpr unsigned char kWideEnds = 1;
  [[noreturn]] static void FailTooLarge();

  size_t columns_;
  size_t mask_bytes_;
};

// The head's size follows from the total of the values, and the total from the size: a wide
// head is larger than the largest total a narrow one serves.
template <typename ValueOf>
size_t PackedRecordCodec::PackedSize(const ValueOf& value_of) const {
  uint64_t total = 0;
  for (size_t c = 0; c < columns_; ++c) {
    if (const std::optional<std::string_view> value = value_of(c)) total += value->size();
  }
  const bool wide = total > std::numeric_limits<uint16_t>::max();
  // A record's size is kept in 32 bits: its head counts as well as its values.
  const uint64_t size = 1 + uint64_t{mask_bytes_} + uint64_t{columns_} * (wide ? 4 : 2) + total;
  if (size > std::numeric_limits<uint32_t>::max()) FailTooLarge();
  return static_cast<size_t>(size);
}

template <typename ValueOf>
void PackedRecordCodec::PackInto(const ValueOf& value_of, size_t size, char* out) const {
  const size_t ends = 1 + mask_bytes_;
  const bool wide = size - ends - columns_ * 2 > std::numeric_limits<uint16_t>::max();
  const size_t width = wide ? 4 : 2;
  char* text = out + ends + columns_ * width;
  std::memset(out, 0, ends);
  out[0] = static_cast<char>(wide ? kWideEnds : 0);
  size_t end = 0;
  for (size_t c = 0; c < columns_; ++c) {
    if (const std::optional<std::string_view> value = value_of(c)) {
      // An empty view may have no data at all, which memcpy must not be given.
      if (!value->empty()) std::memcpy(text + end, value->data(), value->size());
      end += value->size();
    } else {
      out[1 + c / 8] = static_cast<char>(out[1 + c / 8] | (1 << (c % 8)));
    }
    if (wide) {
      const auto end32 = static_cast<uint32_t>(end);
      std::memcpy(out + ends + c * 4, &end32, 4);
    } else {
      const auto end16 = static_cast<uint16_t>(end);
      std::memcpy(out + ends + c * 2, &end16, 2);
    }
  }
}

// The packed records of a set, by record number. A record's bytes never move while it is
// unchanged, whatever is added after it, so views into it stay valid; a record replaced by a
// larger one, or too large for a block, gets an allocation of its own. The place in a block that
// a record leaves (replaced by a larger one, or erased) is not used again while the set lives:
// at most once a record's size, as a sync run deletes and edits few.
class PackedRecords {
 public:
  size_t size() const { return slots_.size(); }
  // Record `r`'s bytes; empty once erased.
  std::string_view operator[](size_t r) const { return {slots_[r].data, slots_[r].size}; }
  // Where the record's place is kept, for asking for it ahead of its use.
  const void* SlotAddress(size_t r) const { return &slots_[r]; }

  // Adds a record packed by `codec` from value_of, which may view records of this set.
  template <typename ValueOf>
  void Add(const PackedRecordCodec& codec, const ValueOf& value_of) {
    if (slots_.size() == std::numeric_limits<uint32_t>::max()) FailTooMany();
    const size_t size = codec.PackedSize(value_of);
    // Room first, so that nothing below can fail once the bytes are placed.
    if (slots_.size() == slots_.capacity()) slots_.reserve(std::max<size_t>(64, 2 * slots_.size()));
    char* out = size > kOwnAbove ? Own(slots_.size(), size) : Allocate(size);
    codec.PackInto(value_of, size, out);
    slots_.push_back({out, static_cast<uint32_t>(size)});
  }

  // Room for a record of at most `size` bytes, to be packed there and then added by
  // AddPlaced(); nothing may be added in between, and only the last place asked for is added.
  char* Place(size_t size) {
    if (slots_.size() == std::numeric_limits<uint32_t>::max()) FailTooMany();
    if (slots_.size() == slots_.capacity()) slots_.reserve(std::max<size_t>(64, 2 * slots_.size()));
    placed_own_ = size > kOwnAbove;
    return placed_own_ ? Own(slots_.size(), size) : Room(size);
  }
  // Adds the record of `size` bytes packed at the last Place(), which was asked for no fewer.
  void AddPlaced(char* where, size_t size) {
    if (!placed_own_) block_used_ += size;
    slots_.push_back({where, static_cast<uint32_t>(size)});
  }

  // Replaces record `r` by one packed from value_of, which must not view record `r`.
  template <typename ValueOf>
  void Replace(size_t r, const PackedRecordCodec& codec, const ValueOf& value_of) {
    const size_t size = codec.PackedSize(value_of);
    // Most edits keep the size (a status mark cleared) and stay in place.
    char* out = size <= slots_[r].size ? slots_[r].data : Own(r, size);
    codec.PackInto(value_of, size, out);
    slots_[r] = {out, static_cast<uint32_t>(size)};
  }

  // Takes `block`, holding records packed back to back, sizes[i] bytes the i-th, and adds them
  // in their order.
  void AddBlock(std::unique_ptr<char[]> block, const std::vector<uint32_t>& sizes);

  void Erase(size_t r);

 private:
  struct Slot {
    char* data;
    uint32_t size;
  };
  static constexpr size_t kFirstBlock = size_t{1} << 14;
  static constexpr size_t kLargestBlock = size_t{1} << 20;
  static constexpr size_t kOwnAbove = kLargestBlock / 4;

  char* Allocate(size_t size) {
    char* out = Room(size);
    block_used_ += size;
    return out;
  }
  // Where the next `size` bytes of the blocks go, in a new block when the last one lacks them.
  char* Room(size_t size);
  // A place of its own for record `r`, replacing the one it had.
  char* Own(size_t r, size_t size);
  [[noreturn]] static void FailTooMany();

  std::vector<Slot> slots_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<std::unique_ptr<char[]>> taken_;  // blocks from AddBlock()
  size_t block_size_ = 0;
  size_t block_used_ = 0;
  bool placed_own_ = false;
  std::unordered_map<size_t, std::unique_ptr<char[]>> own_;
};

}  // namespace tarnova
