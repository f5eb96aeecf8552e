#include "platform/packed_record.h"

#include <algorithm>
#include <utility>

#include "platform/error.h"

namespace tarnova {

void PackedRecordCodec::FailTooLarge() { throw Error(kOverflow); }

void PackedRecords::FailTooMany() { throw Error(kOverflow); }

char* PackedRecords::Allocate(size_t size) {
  if (blocks_.empty() || block_size_ - block_used_ < size) {
    // Blocks grow with the set, so that a small set stays small and a large one needs few.
    const size_t next =
        std::max(size, blocks_.empty() ? kFirstBlock : std::min(block_size_ * 2, kLargestBlock));
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(next));
    block_size_ = next;
    block_used_ = 0;
  }
  char* out = blocks_.back().get() + block_used_;
  block_used_ += size;
  return out;
}

char* PackedRecords::Own(size_t r, size_t size) {
  auto bytes = std::make_unique_for_overwrite<char[]>(size);
  char* out = bytes.get();
  // Frees any earlier allocation of record r, so its slot must then be given the new address.
  own_[r] = std::move(bytes);
  return out;
}

// The slot stays, empty, so later records keep their numbers.
void PackedRecords::Erase(size_t r) {
  slots_[r] = {nullptr, 0};
  own_.erase(r);
}

}  // namespace tarnova
