// CDB text for the tests, written independently of the code under test: header blocks and
// record lines as the companion application writes them, every line ended by CR LF.
#pragma once

#include <string>

namespace tarnova::testing {

// Field descriptions `first` to `last`: "#FLDNUM:n TYPE:type SIZE:size".
std::string FieldDescriptions(int first, int last, const std::string& type = "S",
                              const std::string& size = "0");

// The header of a collection of `records` records: the record count, the sync mode MERGE, the
// field count 28 and descriptions 1 to 28.
std::string CdbHeader(int records);

// A record line (without its CR LF) with the given head fields, title and author group and
// every other field empty: 30 fields.
std::string CdbLine(const std::string& id, const std::string& status, const std::string& key,
                    const std::string& title = "", const std::string& authors = "~");

}  // namespace tarnova::testing
