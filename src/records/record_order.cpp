// Each record's place in the sort is taken once before sorting, so that most comparisons need
// neither record's value: the first 16 bytes of its first key, letters folded, zero-padded and
// read big-endian, so that comparing the words compares the bytes. A radix sort on the first
// eight of them orders most records in linear time; only the runs that share them are left to
// the whole comparison.
#include "records/record_order.h"

#include <algorithm>
#include <array>
#include <numeric>

#include "platform/text.h"

namespace tarnova {
namespace {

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

// The records of one sort, with the keys and the way to read them.
class Order {
 public:
  Order(std::span<const SortKey> keys, const SortValueOf& value_of)
      : keys_(keys), value_of_(value_of) {}

  SortEntry EntryOf(uint32_t record) const {
    const auto key = value_of_(record, static_cast<size_t>(keys_.front().column));
    if (!key) return {0, 0, record, 0};
    const size_t length = std::min(key->size(), kPrefixBytes + 1);
    return {FoldedWord(*key, 0), FoldedWord(*key, 8), record, static_cast<uint32_t>(1 + length)};
  }

  bool SortsBefore(const SortEntry& a, const SortEntry& b) const {
    int order = ComparePrefixes(a, b);
    if (keys_.front().descending) order = -order;
    for (size_t k = 1; order == 0 && k < keys_.size(); ++k) {
      order = CompareBy(keys_[k], a.record, b.record);
    }
    // Equal keys keep load order: the same order a stable sort of the records gives.
    return order != 0 ? order < 0 : a.record < b.record;
  }

 private:
  // The order of two records by one key: negative, zero or positive.
  int CompareBy(const SortKey& key, uint32_t a, uint32_t b) const {
    const auto va = value_of_(a, static_cast<size_t>(key.column));
    const auto vb = value_of_(b, static_cast<size_t>(key.column));
    const int order = !va || !vb
                          ? static_cast<int>(va.has_value()) - static_cast<int>(vb.has_value())
                          : CompareFolded(*va, *vb);
    return key.descending ? -order : order;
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
    const auto column = static_cast<size_t>(keys_.front().column);
    return CompareFolded(*value_of_(a.record, column), *value_of_(b.record, column));
  }

  std::span<const SortKey> keys_;
  const SortValueOf& value_of_;
};

}  // namespace

std::vector<uint32_t> SortRecords(std::span<const uint32_t> records, std::span<const SortKey> keys,
                                  const SortValueOf& value_of) {
  if (keys.empty()) return {records.begin(), records.end()};
  const Order order(keys, value_of);
  std::vector<SortEntry> entries;
  entries.reserve(records.size());
  for (uint32_t record : records) entries.push_back(order.EntryOf(record));
  SortByHigh(entries, keys.front().descending);
  for (size_t begin = 0; begin < entries.size();) {
    size_t end = begin + 1;
    while (end < entries.size() && entries[end].high == entries[begin].high) ++end;
    if (end - begin > 1) {
      std::sort(
          entries.begin() + static_cast<ptrdiff_t>(begin),
          entries.begin() + static_cast<ptrdiff_t>(end),
          [&order](const SortEntry& a, const SortEntry& b) { return order.SortsBefore(a, b); });
    }
    begin = end;
  }
  std::vector<uint32_t> sorted(entries.size());
  std::transform(entries.begin(), entries.end(), sorted.begin(),
                 [](const SortEntry& e) { return e.record; });
  return sorted;
}

}  // namespace tarnova
