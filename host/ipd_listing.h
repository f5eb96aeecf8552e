// A readable listing of an IPD file: its databases and, for each record, its fields.
#pragma once

#include <string>
#include <string_view>

#include "host/ipd_file.h"

namespace tarnova {

// A field's data as a person reads it: text in quotation marks, with \r, \n, \t, \", \\ and a
// final zero byte as \0, when the data is UTF-8 text without other control characters;
// otherwise its bytes in hexadecimal between < and >.
std::string ReadableFieldData(std::string_view data);

// Every database with its record count, then each record's header and fields; then the records
// of no database, when there are any. Fields whose data is a single zero byte (empty texts) are
// named together on one line.
std::string ListIpd(const IpdFile& file);

}  // namespace tarnova
