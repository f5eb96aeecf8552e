// Small sets and walks shared by the record set's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "records/recordset.h"

namespace tarnova::testing {

using Cell = std::optional<std::string_view>;

// The error number a call throws, 0 when it returns.
int32_t ErrorOf(const std::function<void()>& call);

std::string Show(std::optional<std::string_view> value);

// An open set of REC_ID, STATUS and Key, built as the loader builds its columns.
std::unique_ptr<Recordset> NewSet();

// Adds one record; a nullopt cell leaves its column unset.
void Add(Recordset& rs, std::initializer_list<Cell> cells);

// `column` of every record of the view, in walk order, separated by blanks.
std::string Walk(Recordset& rs, std::string_view column = "REC_ID");

struct FilterCase {
  const char* criteria;
  const char* ids;
};

// Seven records with statuses and keys for the filter's cases, a Null in each column.
class RecordsetFilter : public ::testing::Test {
 protected:
  void SetUp() override;
  std::unique_ptr<Recordset> rs_ = NewSet();
};

// Eight records whose keys differ in letter case, with Nulls and equal keys, for the sort's.
class RecordsetSort : public ::testing::Test {
 protected:
  void SetUp() override;
  std::unique_ptr<Recordset> rs_ = NewSet();
};

}  // namespace tarnova::testing
