/*
 * Checks filter and sort criteria, first on the parsers alone and then through a recordset. The
 * parser tests pass in a look-up that notes the names it is asked for, and turn the parsed result
 * into short text to compare with a table. The recordset tests set criteria on the fixture's rs_
 * and compare the records a walk gives; refused criteria must leave the earlier filter or sort in
 * force.
 */
#include "records/record_criteria.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "support/recordset_helpers.h"

namespace tarnova {
namespace {

using testing::ErrorOf;
using testing::FilterCase;
using testing::RecordsetFilter;
using testing::RecordsetSort;
using testing::Walk;

// The criteria as the view gets them: column numbers from the look-up, terms grouped by OR.
std::string Shown(const Criterion& criterion) {
  std::string out;
  for (const std::vector<Term>& group : criterion) {
    if (!out.empty()) out += " | ";
    for (size_t i = 0; i < group.size(); ++i) {
      if (i > 0) out += " & ";
      const Term& t = group[i];
      // The brackets make an empty text visible: Ccc = '' shows as 3=[].
      out += std::to_string(t.column) + (t.equal ? "=" : "<>") + "[" + t.text + "]";
    }
  }
  return out;
}

std::string Shown(const std::vector<SortKey>& keys) {
  std::string out;
  for (const SortKey& key : keys) {
    // A minus marks a descending key, a plus an ascending one, which is also what a key without a
    // direction gets.
    out += (out.empty() ? "" : ", ") + std::to_string(key.column) + (key.descending ? "-" : "+");
  }
  return out;
}

TEST(RecordCriteria, ParsedOverTheColumnsTheLookUpGives) {
  std::vector<std::string> asked;
  const ColumnLookup lookup = [&asked](std::string_view name) {
    asked.emplace_back(name);
    // The name's length serves as its column number, so STATUS gives 6 and bb gives 2.
    return static_cast<int>(name.size());  // any number will do: the parser only passes it on
  };
  const struct {
    const char* text;
    const char* criterion;
    const char* names;
  } kFilters[] = {
      {"", "", ""},
      {"STATUS <> '0x0002'", "6<>[0x0002]", "STATUS"},
      {"a = 'x' OR bb <> 'it''s' and Ccc = ''", "1=[x] | 2<>[it's] & 3=[]", "a bb Ccc"},
      {"a='x'AND a<>'y'", "1=[x] & 1<>[y]", "a a"},
  };
  for (const auto& c : kFilters) {
    // The look-up appends to the same list in every case, so names left from the case before would
    // spoil the comparison.
    asked.clear();
    EXPECT_EQ(Shown(ParseFilter(c.text, lookup)), c.criterion) << c.text;
    std::string names;
    for (const std::string& name : asked) names += (names.empty() ? "" : " ") + name;
    EXPECT_EQ(names, c.names) << c.text;  // as written: the look-up decides on letter case
  }
  const struct {
    const char* text;
    const char* keys;
  } kSorts[] = {
      {"", ""},
      {"Key", "3+"},
      {"Key desc, STATUS ASC,a", "3-, 6+, 1+"},
  };
  for (const auto& c : kSorts) EXPECT_EQ(Shown(ParseSort(c.text, lookup)), c.keys) << c.text;

  const ColumnLookup refusing = [](std::string_view) -> int { throw Error(kInvalidProcedureCall); };
  EXPECT_EQ(ErrorOf([&] { ParseFilter("a = 'x'", refusing); }), kInvalidProcedureCall);
  EXPECT_EQ(ErrorOf([&] { ParseSort("a", refusing); }), kInvalidProcedureCall);
}

TEST_F(RecordsetFilter, SelectsMatchingRecordsInOrder) {
  // With AND binding tighter, the first mixed case gives 2 and 3; if OR were taken first, record
  // 3, whose Key is Bob, would drop out.
  const FilterCase kCases[] = {
      {"", "1 2 3 4 5 6 7"},
      {"STATUS <> '0x0002'", "1 3 4 5 6"},
      {"STATUS = '0x0002'", "2 7"},
      {"STATUS <> '0x0000'", "2 3 4 5 6 7"},
      {"STATUS = '0x0002' OR STATUS = '0x0004' OR STATUS = '0x0008'", "2 3 4 7"},
      // AND binds tighter than OR, on either side.
      {"STATUS = '0x0004' OR STATUS = '0x0002' AND Key = 'ann'", "2 3"},
      {"STATUS = '0x0002' AND Key = 'ann' OR Key = 'Cid'", "1 2"},
      // Text compares exactly; a Null compares as empty text.
      {"Key = 'bob'", "5"},
      {"Key <> 'Bob' AND Key <> 'bob'", "1 2 4 6 7"},
      {"STATUS = ''", "6"},
      {"Key = '' OR STATUS = ''", "6 7"},
      {"status = '0x0002' or STATUS = '0x0004' And key = 'Bob'", "2 3 7"},
      {"Key = 'O''Brien'", "4"},
      {"Key = 'Cid OR Key = ''ann'''", ""},
      {"STATUS<>'0x0000'AND Key<>''", "2 3 4 5 6"},
      {" \tSTATUS  =\t'0x0008' ", "4"},
  };
  for (const FilterCase& c : kCases) {
    rs_->SetFilter(c.criteria);
    EXPECT_EQ(rs_->Filter(), c.criteria);
    EXPECT_EQ(Walk(*rs_), c.ids) << c.criteria;
    const std::string ids = c.ids;
    // Single spaces separate the ids, so "2 3 4 7" has three spaces and four records. Empty text
    // has no space either and would count as one record, hence its own branch.
    const auto expected_count = ids.empty() ? 0 : std::count(ids.begin(), ids.end(), ' ') + 1;
    EXPECT_EQ(rs_->RecordCount(), expected_count) << c.criteria;
  }
}

TEST_F(RecordsetFilter, BadCriteriaFailWith5AndKeepTheOldFilter) {
  const char* kBad[] = {
      "STATUS",
      "STATUS =",
      "STATUS = '0x0002",
      "STATUS == '0x0002'",
      "STATUS != '0x0002'",
      "STATUS = 0x0002",
      "Nope = '0x0002'",
      "= '0x0002'",
      "STATUS = '0x0002' OR",
      "STATUS = '0x0002' XOR Key = 'ann'",
      "STATUS = '0x0002' ORKey = 'ann'",
      "STATUS = '0x0002' 'x'",
      "(STATUS = '0x0002')",
      " ",
  };
  // This filter selects 2 and 7, so a bad one that cleared or replaced it before failing would
  // show in the text, the count or the walk.
  rs_->SetFilter("STATUS = '0x0002'");
  for (const char* bad : kBad) {
    EXPECT_EQ(ErrorOf([&] { rs_->SetFilter(bad); }), kInvalidProcedureCall) << bad;
    EXPECT_EQ(rs_->Filter(), "STATUS = '0x0002'");
    EXPECT_EQ(rs_->RecordCount(), 2);
    EXPECT_EQ(Walk(*rs_), "2 7") << bad;
  }
}

TEST_F(RecordsetSort, BadSortFailsWith5AndKeepsTheOldSort) {
  rs_->SetSort("Key DESC");
  // In turn: an unknown column, an unknown direction, two directions, an empty key after and
  // before a comma, and two keys with no comma between them.
  for (const char* bad : {"Nope", "Key UP", "Key ASC DESC", "Key,", ",Key", "Key ASC STATUS"}) {
    EXPECT_EQ(ErrorOf([&] { rs_->SetSort(bad); }), kInvalidProcedureCall) << bad;
    EXPECT_EQ(rs_->Sort(), "Key DESC");
    EXPECT_EQ(Walk(*rs_), "1 5 2 4 6 7 3 8") << bad;
  }
}

}  // namespace
}  // namespace tarnova
