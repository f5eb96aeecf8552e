// Reading a record line into column values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "pcdb/cdb_lines.h"
#include "pcdb/record_layout.h"

namespace tarnova {

// Reads record lines into column values.
//
// A field that the line holds fills its column(s); a field it does not hold leaves them without
// a value. Field 1 needs the comma after it and field 2 the `,"` after it. A quoted field ends
// at its separator; where there is none it is the last field of the line and runs to the end,
// less a closing quotation mark, and the fields after it hold no value. Other2 always runs to
// the end of the line. Nothing is carried over from an earlier line.
//
// The line is read once, from the left: each field is copied out as it is scanned, its doubled
// quotation marks undone, its authors or pair split and its tildes dropped on the way, so that
// the values come out back to back in slot order. Only line-break markers are converted after,
// in the one column that holds them.
class RecordReader {
 public:
  // ParseInto()'s end of a slot without a value.
  static constexpr uint32_t kNoValue = std::numeric_limits<uint32_t>::max();

  // The layout stays the caller's and must outlive the reader.
  explicit RecordReader(const RecordLayout& layout) : layout_(layout) {}

  // Reads `line`, shorter than kNoValue bytes and followed by kLinePadding bytes that may be
  // read, writing its values back to back in slot order at `text`, which has room for
  // line.size() + kLinePadding bytes (the values never take more than line.size()). `ends` gets
  // a value per slot: where its value ends in `text`, or kNoValue. Returns the bytes written.
  // `plain`, when given, is set when the line is surely the one WriteRecordLine() forms from
  // its values (a line in that form may still be left unsure, never the other way round).
  size_t ParseInto(std::string_view line, char* text, uint32_t* ends, bool* plain = nullptr) const;

 private:
  const RecordLayout& layout_;
};

}  // namespace tarnova
