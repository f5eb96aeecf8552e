// What `tarnova-host check` finds in a collection's bytes beyond what refuses it outright: lines
// that are not in the record layout, REC_ID values held by more than one line, values too large
// for a field of the handheld, and a header out of step with the records. A pure inspection of
// the bytes, read as the loader reads them; nothing is changed.
//
// Lines are numbered as editors count them (as CollectionCheck does): a collection whose lines
// end with LF alone is refused for that first, and its lines are numbered the same way here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pcdb/collection_check.h"

namespace tarnova {

// A record line that does not follow the record layout, and how.
struct LayoutFault {
  int64_t line = 0;
  std::string what;
};

// A REC_ID that more than one record line holds, and the lines.
struct DuplicateRecordId {
  std::string rec_id;
  std::vector<int64_t> lines;
};

// A value that a sync would send to the handheld and that no device field can hold.
struct OversizedField {
  int64_t line = 0;
  std::string rec_id;
  std::string key;
  std::string column;
  size_t bytes = 0;  // the field's data as it would be sent: the text and its zero byte
};

struct CollectionFindings {
  CollectionCheck check;
  int64_t records = 0;       // record lines
  int64_t live_records = 0;  // of which are not marked deleted, so would be sent
  std::vector<LayoutFault> layout_faults;
  std::vector<DuplicateRecordId> duplicates;  // in the order of their first line
  std::vector<OversizedField> oversized;      // in file order
  // Header lines whose values disagree with the records, as sentences.
  std::vector<std::string> header_faults;
};

// Inspects a whole collection's bytes.
CollectionFindings FindCollectionProblems(std::string_view bytes);

// "REC_ID 17, key \"Good Read, A\": Desc would be sent as 70,001 bytes, where a handheld field
// holds at most 65,535 (the text and its zero byte)".
std::string DescribeOversized(const OversizedField& field);

// 70001 as "70,001".
std::string GroupedDigits(uint64_t n);

}  // namespace tarnova
