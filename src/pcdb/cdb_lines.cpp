#include "pcdb/cdb_lines.h"

namespace tarnova {

size_t LineBatcher::LastLinesEnd(const char* text, size_t from, size_t size) {
  // The byte before the new ones may be a CR that was last until now.
  for (size_t p = size - 1; p > from - (from > 0);) {
    if (text[--p] == '\r') return text[p + 1] == '\n' ? p + 2 : p + 1;
  }
  return 0;
}

bool IsRecordLine(std::string_view line) { return line.size() >= 4 && line.front() != '#'; }

}  // namespace tarnova
