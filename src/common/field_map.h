// The field map: for each of the 31 book fields, its title, the name of its PC record-set
// column and that column's defined size. Row 0 is a header row whose cells hold "31".
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnova {

class FieldMapTable {
 public:
  static constexpr int kRows = 32;    // rows 0 to 31
  static constexpr int kColumns = 3;  // title, column name, size

  // True once Build() has run.
  bool built() const { return !cells_.empty(); }
  // Discards any table and stores the 96 constant texts afresh.
  void Build();
  // Cell (row, column); throws Error(9) when the table was never built or the index is outside
  // it.
  const std::string& Cell(int row, int column) const;
  // The numeric value of a cell's text as a 16-bit signed number (Error(6) when it does not
  // fit, Error(13) when the text holds no number).
  int16_t Number(int row, int column) const;

 private:
  std::vector<std::array<std::string, kColumns>> cells_;
};

struct DIDiviCommon;

// The body of LoadFieldsArray: builds state.FieldMap afresh.
void LoadFieldsArray(DIDiviCommon& state);

}  // namespace tarnova
