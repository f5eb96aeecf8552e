// The header block of a CDB file, brought up to date for the file written back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnova {

// Brings the header block of a CDB file up to date, fed the file's lines from its start:
// "#RECCNT:", "#SYNCMODE:" and "#FLDCNT:" lines rewritten, a line equal to the one before it
// dropped, and the field descriptions after the last one present added up to the field count.
class HeaderBuilder {
 public:
  HeaderBuilder(int64_t record_count, int16_t field_count);

  // Takes the next line of the file. Returns false, keeping nothing, for the first line that
  // does not begin with "#": the header block ends there and no further line may be added.
  bool Add(std::string_view line);
  // The header text: its lines joined by CR LF, none after the last. Added descriptions carry
  // the type code `last_type`.
  std::string Finish(std::string_view last_type);

 private:
  int64_t record_count_;
  int16_t field_count_;
  std::string text_;
  std::string previous_;
  std::string line_;
};

}  // namespace tarnova
