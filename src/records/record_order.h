// The order of a sort over records: the record numbers in, the keys read through a callback,
// the order out. The record set keeps the order it returns until a record is added or a sort
// column changes.
//
// The order: by each key in turn, text compared with ASCII letters folded to one case (bytes
// above 0x7F as they are), Null before any text, the empty text included; a descending key
// reverses its order (Null last). Records whose keys are all equal keep their order in
// `records`, which is ascending (the record set's load order): the sort is stable either way.
//
// Costs: linear in the records while their first keys differ in their first eight bytes (a
// radix sort on them); only the runs that share those are sorted by comparison.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "records/record_criteria.h"

namespace tarnova {

// The value of column `column` of record `record`: nullopt for Null. A view it gives must stay
// valid while the sort runs.
using SortValueOf = std::function<std::optional<std::string_view>(uint32_t record, size_t column)>;

// `records` (record numbers, ascending) in the order of `keys`. value_of is asked first
// for the first key of every record once, in the order of `records`, and afterwards only for the
// records whose first keys share their first eight folded bytes. No key: `records` as given.
std::vector<uint32_t> SortRecords(std::span<const uint32_t> records, std::span<const SortKey> keys,
                                  const SortValueOf& value_of);

}  // namespace tarnova
