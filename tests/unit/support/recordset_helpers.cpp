/*
 * Builds small record sets and turns them into text that a test can compare with one string.
 * NewSet fixes the column order, Add fills a row by position in that order, and the two fixtures
 * load their rows through Add before each test. Walk and Show then print a column, and ErrorOf
 * turns a thrown Error into its number.
 */
#include "support/recordset_helpers.h"

#include "platform/error.h"

namespace tarnova::testing {

int32_t ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& e) {
    return e.number();
  }
  return 0;
}

std::string Show(std::optional<std::string_view> value) {
  return value ? std::string(*value) : "null";
}

std::unique_ptr<Recordset> NewSet() {
  auto rs = std::make_unique<Recordset>();
  rs->AppendField("REC_ID", kAdChar, 10, kAdFldUpdatable);
  rs->AppendField("STATUS", kAdChar, 6, kAdFldUpdatable);
  rs->AppendField("Key", kAdVarChar, 200, kAdFldUpdatable);
  rs->SetCursorType(kAdOpenKeyset);
  rs->SetLockType(kAdLockOptimistic);
  rs->Open();
  return rs;
}

void Add(Recordset& rs, std::initializer_list<Cell> cells) {
  rs.AddNew();
  int column = 0;
  // An empty cell still advances the column: {"6", nullopt, "Ann"} puts Ann in column 2, Key, and
  // leaves STATUS unset.
  for (const Cell& cell : cells) {
    if (cell) rs.SetValue(column, *cell);
    ++column;
  }
  rs.Update();
}

std::string Walk(Recordset& rs, std::string_view column) {
  std::string out;
  for (rs.MoveFirst(); !rs.Eof(); rs.MoveNext()) {
    if (!out.empty()) out += ' ';
    out += Show(rs.Value(column));
  }
  return out;
}

void RecordsetFilter::SetUp() {
  Add(*rs_, {"1", "0x0000", "Cid"});
  Add(*rs_, {"2", "0x0002", "ann"});
  Add(*rs_, {"3", "0x0004", "Bob"});
  Add(*rs_, {"4", "0x0008", "O'Brien"});
  Add(*rs_, {"5", "0x0001", "bob"});
  Add(*rs_, {"6", std::nullopt, "Ann"});
  Add(*rs_, {"7", "0x0002", std::nullopt});
}

void RecordsetSort::SetUp() {
  Add(*rs_, {"1", "s1", "b"});
  Add(*rs_, {"2", "s0", "A"});
  Add(*rs_, {"3", "s1", std::nullopt});
  Add(*rs_, {"4", "s1", "a"});
  Add(*rs_, {"5", "s0", "B"});
  Add(*rs_, {"6", "s0", "_x"});
  Add(*rs_, {"7", "s1", ""});
  Add(*rs_, {"8", "s0", std::nullopt});
}

}  // namespace tarnova::testing
