/*
 * Builds CDB text for tests: field descriptions, a full header for a given record count, and
 * single record lines without their line ending.
 */
#include "support/cdb_text.h"

namespace tarnova::testing {

std::string FieldDescriptions(int first, int last, const std::string& type,
                              const std::string& size) {
  std::string text;
  // Both ends are included, so 1 to 28 gives 28 lines.
  for (int n = first; n <= last; ++n) {
    text += "#FLDNUM:" + std::to_string(n) + " TYPE:" + type + " SIZE:" + size + "\r\n";
  }
  return text;
}

std::string CdbHeader(int records) {
  return "#RECCNT: " + std::to_string(records) + "\r\n#SYNCMODE: MERGE\r\n#FLDCNT: 28\r\n" +
         FieldDescriptions(1, 28);
}

std::string CdbLine(const std::string& id, const std::string& status, const std::string& key,
                    const std::string& title, const std::string& authors) {
  std::string line =
      id + "," + status + ",\"" + key + "\",\"" + title + "\",\"\",\"" + authors + "\"";
  // Fields 7 to 30 stay empty but present.
  for (int field = 7; field <= 30; ++field) line += ",\"\"";
  return line;
}

}  // namespace tarnova::testing
