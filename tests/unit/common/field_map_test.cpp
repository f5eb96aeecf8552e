/*
 * Checks the field map, a table of text cells in which row 0 holds the number of data rows and
 * each later row describes one field by title, column name and size. The tests build a table
 * directly or through LoadFieldsArray, then read it as text with Cell or as a number with Number.
 * Failures are compared by error number, with 0 standing for a call that raised nothing.
 */
#include "common/field_map.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "common/module_state.h"
#include "platform/error.h"
#include "support/fake_system.h"

namespace tarnova {
namespace {

using testing::ErrorNumberOf;

// Every cell, row by row.
std::vector<std::string> AllCells(const FieldMapTable& map) {
  std::vector<std::string> cells;
  for (int row = 0; row < FieldMapTable::kRows; ++row) {
    for (int column = 0; column < FieldMapTable::kColumns; ++column) {
      cells.push_back(map.Cell(row, column));
    }
  }
  return cells;
}

// Build has to run before any cell is read, because a table that was only constructed rejects even
// cell (0, 0).
FieldMapTable Built() {
  FieldMapTable map;
  map.Build();
  return map;
}

TEST(FieldMapTest, HeaderRowCountsTheDataRows) {
  const FieldMapTable map = Built();
  for (int column = 0; column < FieldMapTable::kColumns; ++column) {
    EXPECT_EQ(map.Cell(0, column), "31");
  }
  // The same header cell reads as the text "31" through Cell and as the number 31 through Number.
  EXPECT_EQ(map.Number(0, 0), 31);
}

TEST(FieldMapTest, RowsCarryTitleColumnAndSize) {
  struct Row {
    int row;
    const char* title;
    const char* column;
    int16_t size;
  };
  const Row rows[] = {
      {1, "Title", "Title", 200},
      {2, "Description", "Desc", 2000},
      {3, "Author 1", "Auth0", 200},
      {5, "Author 3", "Auth2", 200},
      {10, "Status", "Stat", 100},
      {11, "Due Date", "Due", 20},
      {14, "Price", "Price", 100},
      {15, "Value", "Value", 100},
      {26, "Catalog/Call Number", "CatNum", 100},
      {29, "# Pages", "Pages", 10},
      {30, "Condition", "Cond", 100},
      {31, "Picture", "Picture", 255},
  };
  const FieldMapTable map = Built();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.row);
    EXPECT_EQ(map.Cell(r.row, 0), r.title);
    EXPECT_EQ(map.Cell(r.row, 1), r.column);
    EXPECT_EQ(map.Number(r.row, 2), r.size);
  }
}

TEST(FieldMapTest, EveryDataRowHasADistinctColumnAndANumericSize) {
  const FieldMapTable map = Built();
  int titles_differing = 0;
  std::set<std::string> columns;
  // The loop takes its upper bound from the header row, so rows 1 to 31 are visited and the header
  // itself is skipped.
  for (int row = 1; row <= map.Number(0, 0); ++row) {
    if (map.Cell(row, 0) != map.Cell(row, 1)) ++titles_differing;
    columns.insert(map.Cell(row, 1));
    EXPECT_GT(map.Number(row, 2), 0) << row;
  }
  // In the other 8 of the 31 rows the title and the column name are the same text, as with
  // "Price".
  EXPECT_EQ(titles_differing, 23);
  EXPECT_EQ(columns.size(), 31u);
  EXPECT_EQ(columns.count("STATUS"), 0u);  // the book field "Stat" is not the record status
}

TEST(FieldMapTest, CellsOutsideTheTableOrBeforeBuildingAreOutOfRange) {
  const FieldMapTable empty;
  EXPECT_FALSE(empty.built());
  EXPECT_EQ(ErrorNumberOf([&] { empty.Cell(0, 0); }), kSubscriptOutOfRange);
  EXPECT_EQ(ErrorNumberOf([&] { empty.Number(0, 0); }), kSubscriptOutOfRange);

  const FieldMapTable map = Built();
  // One step past each end of both dimensions: rows run from 0 to 31 and columns from 0 to 2. The
  // last valid cell, (31, 2), is read below to show that the limit is not one too tight.
  const std::pair<int, int> outside[] = {{32, 0}, {0, 3}, {-1, 0}, {0, -1}};
  for (const auto& [row, column] : outside) {
    EXPECT_EQ(ErrorNumberOf([&] { map.Cell(row, column); }), kSubscriptOutOfRange)
        << row << "," << column;
  }
  EXPECT_EQ(ErrorNumberOf([&] { map.Cell(31, 2); }), 0);
}

TEST(FieldMapTest, TitlesAreNotNumbers) {
  const FieldMapTable map = Built();
  // Cell (1, 0) holds the text "Title", so the index is valid and it is the conversion that fails.
  EXPECT_EQ(ErrorNumberOf([&] { map.Number(1, 0); }), kTypeMismatch);
}

TEST(FieldMapTest, LoadFieldsArrayBuildsTheSameTableEachTime) {
  DIDiviCommon state;
  LoadFieldsArray(state);
  ASSERT_TRUE(state.FieldMap.built());
  const std::vector<std::string> first = AllCells(state.FieldMap);
  LoadFieldsArray(state);
  const std::vector<std::string> second = AllCells(state.FieldMap);
  EXPECT_EQ(first, second);
  // 32 rows of 3 columns make 96 cells. A second load replaces the table instead of adding rows to
  // it, so row 32 is still out of range afterwards.
  EXPECT_EQ(first.size(), 96u);
  EXPECT_EQ(ErrorNumberOf([&] { state.FieldMap.Cell(FieldMapTable::kRows, 0); }),
            kSubscriptOutOfRange);
}

}  // namespace
}  // namespace tarnova
