#include "pcdb/cdb_lines.h"

#include <algorithm>

namespace tarnova {

void LineBuffer::resize(size_t size) {
  if (size > capacity_) {
    const size_t capacity = std::max(size, 2 * capacity_);
    auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
    if (size_ > 0) std::memcpy(bigger.get(), data_.get(), size_);
    data_ = std::move(bigger);
    capacity_ = capacity;
  }
  size_ = size;
}

size_t LineBatcher::LastLinesEnd(const char* text, size_t from, size_t size) {
  // The byte before the new ones may be a CR that was last until now.
  for (size_t p = size - 1; p > from - (from > 0);) {
    if (text[--p] == '\r') return text[p + 1] == '\n' ? p + 2 : p + 1;
  }
  return 0;
}

bool IsRecordLine(std::string_view line) { return line.size() >= 4 && line.front() != '#'; }

}  // namespace tarnova
