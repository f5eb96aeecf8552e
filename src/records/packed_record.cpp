/*
 * Packs a record into one run of bytes and reads chosen columns back as views into it, without
 * copying. A packed record is a flag byte, a bitmap of null columns, one end offset per column (16
 * or 32 bits wide, as the flag tells) and then the text. The record set keeps a pointer and size
 * per record, pointing into shared blocks or an allocation of the record's own.
 */
#include "records/packed_record.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/error.h"

namespace tarnova {

void PackedRecordCodec::FailTooLarge() { throw Error(kOverflow); }

void PackedRecordCodec::PackHead(const uint32_t* ends, bool wide, char* out) const {
  const size_t head = 1 + mask_bytes_;
  std::memset(out, 0, head);
  out[0] = static_cast<char>(wide ? kWideEnds : 0);
  uint32_t end = 0;
  for (size_t c = 0; c < columns_; ++c) {
    if (ends[c] == kNull) {
      out[1 + c / 8] = static_cast<char>(out[1 + c / 8] | (1 << (c % 8)));
    } else {
      // A null column repeats the end before it, so the next column still finds its start: ends 3,
      // null, 5 are stored as 3, 3, 5.
      end = ends[c];
    }
    if (wide) {
      std::memcpy(out + head + c * 4, &end, 4);
    } else {
      // Cuts off the high bits: the caller must choose wide once an end exceeds 65535.
      const auto end16 = static_cast<uint16_t>(end);
      std::memcpy(out + head + c * 2, &end16, 2);
    }
  }
}

namespace {

// The values of `columns` of a record whose end offsets are of type End.
template <typename End>
bool ValuesOf(const char* packed, size_t mask_bytes, size_t columns_count,
              std::span<const int> columns, std::optional<std::string_view>* values) {
  const auto* const mask = reinterpret_cast<const unsigned char*>(packed + 1);
  const char* const ends = packed + 1 + mask_bytes;
  const char* const text = ends + columns_count * sizeof(End);
  const auto end_of = [ends](size_t c) -> size_t {
    End v;
    // Copied, as the offsets may lie unaligned.
    std::memcpy(&v, ends + c * sizeof(End), sizeof(End));
    return v;
  };
  for (size_t i = 0; i < columns.size(); ++i) {
    // A negative column becomes one far above the last.
    const auto c = static_cast<size_t>(columns[i]);
    // Values already filled in for earlier columns stay.
    if (c >= columns_count) return false;
    if (mask[c / 8] & (1u << (c % 8))) {
      values[i] = std::nullopt;
      continue;
    }
    const size_t begin = c == 0 ? 0 : end_of(c - 1);
    values[i] = std::string_view(text + begin, end_of(c) - begin);
  }
  return true;
}

}  // namespace

bool PackedRecordCodec::Values(std::string_view packed, std::span<const int> columns,
                               std::optional<std::string_view>* values) const {
  if (static_cast<unsigned char>(packed[0]) & kWideEnds) {
    return ValuesOf<uint32_t>(packed.data(), mask_bytes_, columns_, columns, values);
  }
  return ValuesOf<uint16_t>(packed.data(), mask_bytes_, columns_, columns, values);
}

void PackedRecords::FailTooMany() { throw Error(kOverflow); }

char* PackedRecords::Room(size_t size) {
  // What is left of the old block stays unused. The room returned is not counted in block_used_
  // here.
  if (blocks_.empty() || block_size_ - block_used_ < size) {
    // Blocks grow with the set, so that a small set stays small and a large one needs few.
    const size_t next =
        std::max(size, blocks_.empty() ? kFirstBlock : std::min(block_size_ * 2, kLargestBlock));
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(next));
    block_size_ = next;
    block_used_ = 0;
  }
  return blocks_.back().get() + block_used_;
}

char* PackedRecords::Own(size_t r, size_t size) {
  auto bytes = std::make_unique_for_overwrite<char[]>(size);
  char* out = bytes.get();
  own_[r] = std::move(bytes);
  return out;
}

void PackedRecords::AddBlock(std::unique_ptr<char[]> block, const std::vector<uint32_t>& sizes) {
  if (slots_.size() > std::numeric_limits<uint32_t>::max() - sizes.size()) FailTooMany();
  // At least doubles, so that many small additions do not each move all slots.
  if (slots_.capacity() - slots_.size() < sizes.size()) {
    slots_.reserve(std::max(slots_.size() + sizes.size(), 2 * slots_.size()));
  }
  taken_.push_back(std::move(block));
  char* at = taken_.back().get();
  // The records lie back to back, in the order of their sizes.
  for (const uint32_t size : sizes) {
    slots_.push_back({at, size});
    at += size;
  }
}

void PackedRecords::Erase(size_t r) {
  // The slot stays, so later records keep their indexes; bytes in a shared block are not freed.
  slots_[r] = {nullptr, 0};
  own_.erase(r);
}

}  // namespace tarnova
