#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "records/recordset.h"
#include "support/recordset_helpers.h"

namespace tarnova {
namespace {

using testing::Add;
using testing::RecordsetSort;
using testing::Walk;

// Makes the record `id` of the current view current, without setting the filter or the sort.
void Find(Recordset& rs, const char* id) {
  for (rs.MoveFirst(); !rs.Eof(); rs.MoveNext()) {
    if (rs.Value("REC_ID") == id) return;
  }
  FAIL() << "record " << id << " is not in the view";
}

std::function<void(Recordset&)> Edit(const char* id, const char* column, const char* value) {
  return [=](Recordset& rs) {
    Find(rs, id);
    rs.SetCollect(column, value);
    rs.Update();
  };
}

// The view taken again with the filter or the sort it already has shows every change made
// since, and makes its first record current.
TEST_F(RecordsetSort, TakingTheSameViewAgainShowsEveryChangeSince) {
  constexpr const char* kFilter = "STATUS = 's0'";
  rs_->SetSort("Key ASC");
  rs_->SetFilter(kFilter);
  struct Step {
    const char* what;
    std::function<void(Recordset&)> change;
    const char* sort;  // nullptr: the filter is set again instead
    const char* ids;
  };
  const Step kSteps[] = {
      {"nothing changed", [](Recordset&) {}, nullptr, "8 6 2 5"},
      {"nothing changed, the sort again", [](Recordset&) {}, "Key ASC", "8 6 2 5"},
      {"a record edited out of the filter", Edit("6", "STATUS", "s1"), nullptr, "8 2 5"},
      {"a record added",
       [](Recordset& rs) {
         Add(rs, {"9", "s0", "0"});
       },
       nullptr, "8 9 2 5"},
      {"a record deleted",
       [](Recordset& rs) {
         Find(rs, "2");
         rs.Delete();
       },
       "Key ASC", "8 9 5"},
      {"only the sort changed", [](Recordset&) {}, "", "5 8 9"},
      {"the sort back", [](Recordset&) {}, "Key ASC", "8 9 5"},
      {"a key edited", Edit("8", "Key", "zz"), "Key ASC", "9 5 8"},
      {"edited out, the sort again", Edit("9", "STATUS", "s1"), "Key ASC", "5 8"},
  };
  for (const Step& step : kSteps) {
    step.change(*rs_);
    rs_->MoveFirst();
    if (!rs_->Eof()) rs_->MoveNext();
    if (step.sort == nullptr) {
      rs_->SetFilter(kFilter);
    } else {
      rs_->SetSort(step.sort);
    }
    const std::string ids = step.ids;
    EXPECT_EQ(rs_->Value("REC_ID"), ids.substr(0, ids.find(' '))) << step.what;
    EXPECT_EQ(rs_->RecordCount(), static_cast<int32_t>((ids.size() + 1) / 2)) << step.what;
    EXPECT_EQ(Walk(*rs_), ids) << step.what;
  }
}

}  // namespace
}  // namespace tarnova
