/*
 * Each header line is put into line_, rewritten where needed, compared with previous_ and appended
 * to text_; Finish takes the last field number from previous_, so it must follow the last Add.
 */
#include "pcdb/cdb_header.h"

#include "platform/text.h"

namespace tarnova {

namespace {

// The number in characters 9 and 10 of a line: blanks ignored, digits up to the first other
// character, 0 when there are none.
int DescriptionNumber(std::string_view line) {
  const std::string_view digits = line.size() > 8 ? line.substr(8, 2) : std::string_view();
  int value = 0;
  for (char c : digits) {
    if (c == ' ' || c == '\t') continue;
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

HeaderBuilder::HeaderBuilder(int64_t record_count, int16_t field_count)
    : record_count_(record_count), field_count_(field_count) {}

bool HeaderBuilder::Add(std::string_view line) {
  if (line.empty() || line.front() != '#') return false;
  if (line.starts_with("#RECCNT:")) {
    line_ = "#RECCNT: " + std::to_string(record_count_);
  } else if (line.starts_with("#SYNCMODE:")) {
    line_ = "#SYNCMODE: MERGE";
  } else if (line.starts_with("#FLDCNT:")) {
    line_ = "#FLDCNT: " + std::to_string(field_count_);
  } else {
    line_.assign(line);
  }
  // Compared after rewriting, so two adjacent "#RECCNT:" lines with different counts also become
  // one.
  if (line_ != previous_) {
    text_ += line_;
    text_ += kCrLf;
  }
  // Leaves the older text in line_, which the next kept line overwrites whole.
  previous_.swap(line_);
  return true;
}

std::string HeaderBuilder::Finish(std::string_view last_type) {
  // With a field count of 36 and a last line starting "#FLDNUM:34", this adds 35 and 36.
  for (int n = DescriptionNumber(previous_) + 1; n <= field_count_; ++n) {
    text_ += "#FLDNUM:";
    text_ += std::to_string(n);
    text_ += " TYPE:";
    text_ += last_type;
    text_ += " SIZE:0";
    text_ += kCrLf;
  }
  // Drops the final CR LF; the test keeps the subtraction from wrapping on empty text.
  if (text_.size() >= 2) text_.resize(text_.size() - 2);
  return std::move(text_);
}

}  // namespace tarnova
