/*
 * Checks SortRecords, which takes record numbers, sort keys and a reader of single values, and
 * returns the numbers in key order. Small tables with orders written by hand cover ties, letter
 * case, Null, high bytes, NUL bytes and long shared prefixes. A large random table is then
 * compared with a plain stable sort of the whole values, and a last test notes the reader's calls
 * to fix which values are read first. The tests keep their tables in memory and read them through
 * ReaderOf.
 */
#include "records/record_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/case_name.h"

namespace tarnova {
namespace {

using namespace std::string_literals;
using Value = std::optional<std::string>;
using Table = std::vector<std::vector<Value>>;  // per record, its value of each column

// The reader holds the table by reference and returns views into its strings, so the table must
// outlive the reader and stay unchanged while views are in use. Null comes back as nullopt, apart
// from the empty text.
SortValueOf ReaderOf(const Table& table) {
  return [&table](uint32_t record, size_t column) -> std::optional<std::string_view> {
    const Value& value = table[record][column];
    if (!value) return std::nullopt;
    return std::string_view(*value);
  };
}

std::vector<uint32_t> AllOf(const Table& table) {
  std::vector<uint32_t> records(table.size());
  for (uint32_t r = 0; r < records.size(); ++r) records[r] = r;
  return records;
}

// A table of one column.
Table Column(std::vector<Value> values) {
  Table table;
  for (Value& value : values) table.push_back({std::move(value)});
  return table;
}

struct OrderCase {
  std::string label;
  Table table;
  std::vector<SortKey> keys;
  std::vector<uint32_t> records;  // empty: every record of the table
  // Record numbers in sorted sequence, not the rank of each record: for the values b, a, b, a
  // ascending it is 1, 3, 0, 2.
  std::vector<uint32_t> order;
};

class RecordOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(RecordOrderTest, GivesTheOrderOfTheKeys) {
  const OrderCase& c = GetParam();
  const std::vector<uint32_t> records = c.records.empty() ? AllOf(c.table) : c.records;
  EXPECT_EQ(SortRecords(records, c.keys, ReaderOf(c.table)), c.order);
}

const SortKey kAsc{0, false};
const SortKey kDesc{0, true};
const std::string kLong = "abcdefghijklmnop";  // the sixteen bytes the sort reads ahead

// In the case on letter folding, the underscore (0x5F) comes first because letters fold to lower
// case, where a is 0x61; folded to upper case they would start at 0x41 and it would come last. In
// the case with a second key, records 1 and 4 tie on both keys and keep their order, and the Null
// of record 3 follows them because that key descends.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordOrderTest,
    ::testing::Values(
        OrderCase{"ties keep their order", Column({"b", "a", "b", "a"}), {kAsc}, {}, {1, 3, 0, 2}},
        OrderCase{"ties keep their order descending too",
                  Column({"b", "a", "b", "a"}),
                  {kDesc},
                  {},
                  {0, 2, 1, 3}},
        OrderCase{"letters fold to one case",
                  Column({"b", "A", "a", "B", "_"}),
                  {kAsc},
                  {},
                  {4, 1, 2, 0, 3}},
        OrderCase{"Null before the empty text before any other",
                  Column({"x", "", std::nullopt, "", std::nullopt}),
                  {kAsc},
                  {},
                  {2, 4, 1, 3, 0}},
        OrderCase{"descending puts Null last",
                  Column({"x", "", std::nullopt, "", std::nullopt}),
                  {kDesc},
                  {},
                  {0, 1, 3, 2, 4}},
        OrderCase{"bytes above 0x7F after ASCII, as they are, unfolded",
                  Column({"\xE9t\xE9", "zz", "\xC9T\xC9", "ete", "\xC9t\xC9"}),
                  {kAsc},
                  {},
                  {3, 1, 2, 4, 0}},
        OrderCase{"a NUL byte counts, though the prefixes pad with it",
                  Column({"a\0"s, "a", "a\0\0"s, "a\0b"s}),
                  {kAsc},
                  {},
                  {1, 0, 2, 3}},
        OrderCase{"keys sharing their first eight bytes",
                  Column({"12345678b", "12345678A", "12345678", "12345678a"}),
                  {kAsc},
                  {},
                  {2, 1, 3, 0}},
        OrderCase{"keys sharing more than the sixteen bytes read ahead",
                  Column({kLong + "q2", "ABCDEFGHIJKLMNOPQ1", kLong, kLong + "q", kLong + "Q1"}),
                  {kAsc},
                  {},
                  {2, 3, 1, 4, 0}},
        OrderCase{"the second key orders ties of the first",
                  Table{{"a", "2"}, {"a", "1"}, {"b", "0"}, {"a", std::nullopt}, {"A", "1"}},
                  {kAsc, {1, true}},
                  {},
                  {0, 1, 4, 3, 2}},
        OrderCase{"a key on another column first",
                  Table{{"a", "2"}, {"b", "1"}, {"c", "1"}},
                  {{1, false}, kDesc},
                  {},
                  {2, 1, 0}},
        OrderCase{"only the records given",
                  Column({"d", "c", "b", "a", "e"}),
                  {kAsc},
                  {0, 2, 4},
                  {2, 0, 4}},
        OrderCase{"no key gives the records as they are", Column({"b", "a"}), {}, {}, {0, 1}},
        OrderCase{"no record", Table{}, {kAsc}, {}, {}}),
    testing::kCaseName);

// The order a stable sort of the whole values gives, letters folded, Null first.
std::vector<uint32_t> StableOrder(const Table& table, const std::vector<SortKey>& keys) {
  std::vector<std::vector<std::pair<bool, std::string>>> folded;
  for (const std::vector<Value>& row : table) {
    folded.emplace_back();
    for (const Value& v : row) {
      std::string text = v.value_or("");
      for (char& ch : text) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      }
      // The flag goes first in the pair, and false sorts before true, so Null comes before the
      // empty text although both carry an empty string here.
      folded.back().emplace_back(v.has_value(), std::move(text));
    }
  }
  std::vector<uint32_t> order = AllOf(table);
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    for (const SortKey& key : keys) {
      const auto& va = folded[a][static_cast<size_t>(key.column)];
      const auto& vb = folded[b][static_cast<size_t>(key.column)];
      // Descending swaps the operands instead of negating the result, so equal values still
      // compare as neither less and the stable sort keeps their order. The first key that differs
      // decides; later keys are not looked at.
      if (va != vb) return key.descending ? vb < va : va < vb;
    }
    return false;
  });
  return order;
}

TEST(RecordOrderManyTest, AgreesWithAStableSortOfTheWholeValues) {
  // Few distinct bytes and long shared prefixes, so that many keys tie in the bytes read ahead
  // and many tie whole; both letter cases, a byte above 0x7F and NUL among them.
  const std::string bytes = "aAbB_\xE9\0"s;
  // The fixed seed gives the same table on every run, so a failure can be repeated.
  std::mt19937 random(24);
  const auto value = [&]() -> Value {
    if (random() % 10 == 0) return std::nullopt;
    // About half the texts start with the sixteen bytes of kLong and then get zero to four more,
    // so they can differ only past the bytes read ahead.
    std::string text = random() % 2 ? kLong : "";
    for (size_t n = random() % 5; n > 0; --n) text += bytes[random() % bytes.size()];
    return text;
  };
  Table table(10000);
  for (std::vector<Value>& row : table) row = {value(), value()};
  // Both columns serve as first key, and both directions occur in first and second place.
  for (const std::vector<SortKey>& keys : std::vector<std::vector<SortKey>>{
           {kAsc}, {kDesc}, {kAsc, {1, true}}, {kDesc, {1, false}}, {{1, false}, kAsc}}) {
    EXPECT_EQ(SortRecords(AllOf(table), keys, ReaderOf(table)), StableOrder(table, keys))
        << "first key on column " << keys.front().column;
  }
}

TEST(RecordOrderReadsTest, TheFirstKeyOfEveryRecordFirstInTheOrderGiven) {
  const Table table{{"b", "x"}, {"a", "y"}, {"b", "z"}, {"a", "w"}};
  std::vector<std::pair<uint32_t, size_t>> reads;
  const SortValueOf reader = ReaderOf(table);
  // Notes each read and passes it on to the real reader, so the sort still works on true values.
  const SortValueOf recording = [&](uint32_t record, size_t column) {
    reads.emplace_back(record, column);
    return reader(record, column);
  };
  // Record 2 is left out on purpose: the last check fails if the sort reads any of its values.
  const std::vector<uint32_t> records{0, 1, 3};
  SortRecords(records, std::vector<SortKey>{{0, false}, {1, false}}, recording);
  // Stops the test here if there are fewer than three reads, since the copy below would run past
  // the end. Later reads, such as those of column 1 for the tie of records 1 and 3, may come in
  // any order.
  ASSERT_GE(reads.size(), 3u);
  const std::vector<std::pair<uint32_t, size_t>> first(reads.begin(), reads.begin() + 3);
  EXPECT_EQ(first, (std::vector<std::pair<uint32_t, size_t>>{{0, 0}, {1, 0}, {3, 0}}));
  EXPECT_TRUE(std::none_of(reads.begin(), reads.end(), [](const auto& read) {
    return read.first == 2;
  })) << "a record not given was read";
}

}  // namespace
}  // namespace tarnova
