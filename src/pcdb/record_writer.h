// Forming a record line from column values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pcdb/record_layout.h"

namespace tarnova {

// Writes the record line of one record (without its line terminator) at `out`, which has room
// for RecordLineBound() bytes; returns its end. `values` holds a value per slot of `layout`; a
// column without a value counts as empty text. Quotation marks in quoted fields are doubled,
// every CR LF becomes "\n", authors and pairs are joined by "~" with empty partners left out.
char* WriteRecordLine(const RecordLayout& layout,
                      std::span<const std::optional<std::string_view>> values, char* out);
// The most bytes WriteRecordLine() can write for these values.
size_t RecordLineBound(const RecordLayout& layout,
                       std::span<const std::optional<std::string_view>> values);
// The same bound from the values' total size in bytes, where the caller has already summed it.
size_t RecordLineBound(const RecordLayout& layout, size_t value_bytes);

// Whether the record line formed from values packed as RecordReader::ParseInto() writes them
// (back to back at `text`, their ends in `ends`) is `line`, byte for byte: then the line needs
// nothing kept beside its values to be written back as it was read. `scratch` is room the check
// keeps from call to call.
bool FormsLine(const RecordLayout& layout, const char* text, const uint32_t* ends,
               std::string_view line, std::string* scratch);

}  // namespace tarnova
