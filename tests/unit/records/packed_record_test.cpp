#include "records/packed_record.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "records/recordset.h"
#include "support/fake_system.h"
#include "support/recordset_helpers.h"

namespace tarnova {
namespace {

using testing::Add;
using testing::Cell;
using testing::ErrorOf;
using testing::NewSet;
using testing::Show;
using testing::Walk;

// A record of `columns` values packed and read back; its size is its text and a small head.
TEST(PackedRecordCodec, ValuesReadBackAsPackedAtEitherOffsetWidth) {
  const std::string kMost(65'535, 'm');  // the most that 16-bit end offsets address
  const struct {
    const char* what;
    std::vector<Cell> values;
    size_t offset_width;
  } kCases[] = {
      {"all Null", {std::nullopt, std::nullopt, std::nullopt}, 2},
      {"empty is not Null", {"", std::nullopt, "x"}, 2},
      {"a mask of two bytes",
       {std::nullopt, "1", "22", "", "4444", "5", "6", std::nullopt, std::nullopt, "9"},
       2},
      {"values totalling 65,535 bytes", {"", std::string_view(kMost), std::nullopt}, 2},
      {"one byte more", {"x", std::string_view(kMost), std::nullopt}, 4},
  };
  for (const auto& c : kCases) {
    const PackedRecordCodec codec(c.values.size());
    const std::string packed = codec.Pack([&](size_t column) { return c.values[column]; });
    size_t text = 0;
    for (size_t column = 0; column < c.values.size(); ++column) {
      EXPECT_EQ(Show(codec.Value(packed, column)), Show(c.values[column]))
          << c.what << ", column " << column;
      text += c.values[column].value_or("").size();
    }
    const size_t head = 1 + (c.values.size() + 7) / 8 + c.values.size() * c.offset_width;
    EXPECT_EQ(packed.size(), head + text) << c.what;
  }
}

// A record's size is kept in 32 bits: values just under 4 GiB leave no room for the head.
TEST(PackedRecordCodec, ARecordAbove4GiBWithItsHeadIsRefused) {
  const std::string mebibyte(size_t{1} << 20, 'm');
  const size_t columns = 4096;  // 4 GiB of values in all; the head is 16,897 bytes
  const PackedRecordCodec codec(columns);
  const auto values = [&](size_t shortfall) {
    return [&, shortfall](size_t column) -> Cell {
      const std::string_view all(mebibyte);
      return column + 1 < columns ? all : all.substr(0, all.size() - shortfall);
    };
  };
  EXPECT_EQ(testing::ErrorNumberOf([&] { codec.PackedSize(values(1000)); }), kOverflow);
  EXPECT_EQ(testing::ErrorNumberOf([&] { codec.PackedSize(values(0)); }), kOverflow);
  EXPECT_EQ(codec.PackedSize(values(20000)), (uint64_t{1} << 32) - 20000 + 16897);
}

// Records of every size the blocks meet (small, larger than the first block, larger than any
// block), replaced by smaller and larger ones and erased: each reads back as packed, and a view
// taken into a record stays valid while records are added after it.
TEST(PackedRecords, RecordsKeepTheirBytesWhileOthersAreAddedReplacedOrErased) {
  const PackedRecordCodec codec(2);
  PackedRecords records;
  std::vector<std::string> expected;
  const auto add = [&](std::string text) {
    records.Add(codec, [&](size_t column) { return column == 0 ? Cell(text) : std::nullopt; });
    expected.push_back(text);
  };
  const auto text_of = [&](size_t r) { return Show(codec.Value(records[r], 0)); };
  const size_t kSizes[] = {0, 5, 1'000, 20'000, 70'000, 300'000, 3, 600'000, 40'000, 1};
  for (int round = 0; round < 3; ++round) {
    for (size_t size : kSizes)
      add(std::string(size, static_cast<char>('a' + expected.size() % 26)));
  }
  const std::string_view first_view = *codec.Value(records[2], 0);
  for (int i = 0; i < 200; ++i) add(std::string(5'000, 'z'));
  EXPECT_EQ(first_view, expected[2]);

  const auto replace = [&](size_t r, std::string text) {
    records.Replace(r, codec,
                    [&](size_t column) { return column == 1 ? Cell(text) : std::nullopt; });
    expected[r] = "null";
    return text;
  };
  const std::string smaller = replace(4, "smaller");
  const std::string larger = replace(1, std::string(90'000, 'L'));
  const std::string same = replace(5, std::string(300'000, 'S'));
  records.Erase(3);
  records.Erase(7);
  expected[3] = expected[7] = "erased";

  ASSERT_EQ(records.size(), expected.size());
  for (size_t r = 0; r < records.size(); ++r) {
    if (expected[r] == "erased") {
      EXPECT_TRUE(records[r].empty()) << r;
    } else {
      EXPECT_EQ(text_of(r), expected[r]) << r;
    }
  }
  EXPECT_EQ(Show(codec.Value(records[4], 1)), smaller);
  EXPECT_EQ(Show(codec.Value(records[1], 1)), larger);
  EXPECT_EQ(Show(codec.Value(records[5], 1)), same);
}

TEST(RecordsetValues, ReadBackAsStoredNullWhenNeverSet) {
  auto rs = NewSet();
  const std::string long_key(70'000, 'k');  // past what 16-bit offsets can address
  Add(*rs, {"1", "0x0000", "Short"});
  Add(*rs, {"2", "0x0000x", long_key});  // longer than STATUS's 6: kept whole
  Add(*rs, {"3", std::nullopt, ""});
  rs->MoveNext();
  ASSERT_TRUE(rs->Eof());
  rs->AddNew();
  rs->SetValue("Key", "pending");
  EXPECT_FALSE(rs->Eof());                       // the record being added is current
  EXPECT_EQ(Show(rs->Value("Key")), "pending");  // read back before Update, as the loader does
  EXPECT_EQ(Show(rs->Value("REC_ID")), "null");
  rs->Update();
  EXPECT_EQ(Show(rs->Value("Key")), "pending");  // the new record is current
  rs->MoveNext();
  EXPECT_TRUE(rs->Eof());

  EXPECT_EQ(rs->RecordCount(), 4);
  EXPECT_EQ(Walk(*rs, "REC_ID"), "1 2 3 null");
  EXPECT_EQ(Walk(*rs, "STATUS"), "0x0000 0x0000x null null");  // fixed length, not padded
  rs->MoveFirst();
  rs->MoveNext();
  EXPECT_EQ(rs->Value("Key")->size(), long_key.size());
  EXPECT_EQ(*rs->Value("Key"), long_key);
  rs->MoveNext();
  EXPECT_EQ(Show(rs->Value("Key")), "");  // empty text is not Null
}

// Values of several columns at once are what Value gives for each, whatever the record's
// state, and fail where Value fails.
TEST(RecordsetValues, SeveralAtOnceAreEachAsValueGivesThem) {
  auto rs = NewSet();
  Add(*rs, {"1", std::nullopt, "One"});
  Add(*rs, {"2", "0x0001", ""});
  const std::vector<int> columns = {2, 0, 1, 2};
  std::vector<Cell> values(columns.size());
  const auto each = [&] {
    std::string shown;
    for (const int column : columns) shown += Show(rs->Value(column)) + " ";
    return shown;
  };
  const auto all = [&] {
    rs->Values(columns, values);
    std::string shown;
    for (const Cell& value : values) shown += Show(value) + " ";
    return shown;
  };
  rs->MoveFirst();
  EXPECT_EQ(all(), "One 1 null One ");
  rs->MoveNext();
  EXPECT_EQ(all(), each());
  rs->SetValue("Key", "edited");  // an edit under way
  EXPECT_EQ(all(), "edited 2 0x0001 edited ");
  rs->Update();
  rs->AddNew();  // a record being added
  rs->SetValue("REC_ID", "3");
  EXPECT_EQ(all(), each());
  rs->Update();
  rs->MoveNext();
  ASSERT_TRUE(rs->Eof());
  EXPECT_EQ(ErrorOf([&] { rs->Values(columns, values); }), ErrorOf([&] { rs->Value(columns[0]); }));
  rs->MoveFirst();
  for (const std::vector<int>& bad : {std::vector<int>{0, 3}, std::vector<int>{-1}}) {
    EXPECT_EQ(ErrorOf([&] { rs->Values(bad, values); }), ErrorOf([&] { rs->Value(3); }));
  }
  EXPECT_NE(ErrorOf([&] { rs->Value(3); }), 0);
}

TEST(RecordsetValues, ManyColumnsEditedAcrossOffsetWidths) {
  Recordset rs;
  constexpr int kColumns = 36;
  for (int c = 0; c < kColumns; ++c) {
    rs.AppendField("C" + std::to_string(c), c % 2 ? kAdVarChar : kAdChar, 100, kAdFldUpdatable);
  }
  rs.Open();
  auto expected = [](int record, int column) -> std::string {
    if ((record + column) % 5 == 0) return "null";
    return "r" + std::to_string(record) + "c" + std::to_string(column);
  };
  for (int r = 0; r < 3; ++r) {
    rs.AddNew();
    for (int c = 0; c < kColumns; ++c) {
      if (expected(r, c) != "null") rs.SetValue(c, expected(r, c));
    }
    rs.Update();
  }
  // Values of all columns at once, in reverse, are what Value gives for each.
  std::vector<int> reversed;
  for (int c = kColumns - 1; c >= 0; --c) reversed.push_back(c);
  std::vector<std::optional<std::string_view>> values(kColumns);
  auto values_match = [&](const std::string& context) {
    rs.Values(reversed, values);
    for (size_t i = 0; i < reversed.size(); ++i) {
      EXPECT_EQ(Show(values[i]), Show(rs.Value(reversed[i]))) << context << " c" << reversed[i];
    }
  };
  auto check = [&](const std::string& context) {
    rs.MoveFirst();
    for (int r = 0; r < 3; ++r, rs.MoveNext()) {
      for (int c = 0; c < kColumns; ++c) {
        EXPECT_EQ(Show(rs.Value(c)), expected(r, c)) << context << " r" << r << " c" << c;
      }
      values_match(context + " r" + std::to_string(r));
    }
  };
  check("added");

  // The middle record grows past 65,535 bytes and shrinks back; its neighbours stay intact.
  rs.MoveFirst();
  rs.MoveNext();
  rs.SetValue(35, std::string(66'000, 'x'));
  rs.SetNull(0);
  EXPECT_EQ(Show(rs.Value(0)), "null");  // the edit in progress is what a read sees
  rs.Update();
  EXPECT_EQ(rs.Value(35)->size(), 66'000u);
  EXPECT_EQ(Show(rs.Value(33)), expected(1, 33));
  EXPECT_EQ(Show(rs.Value(0)), "null");
  values_match("wide");
  rs.SetValue(35, expected(1, 35));
  rs.SetValue(0, expected(1, 0));
  rs.Update();
  check("edited back");
}

}  // namespace
}  // namespace tarnova
