#include "pcdb/saver.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "pcdb/cdb_format.h"
#include "pcdb/data_source.h"
#include "platform/error.h"
#include "platform/recordset.h"
#include "platform/replace_whole.h"

namespace tarnova {

namespace {

// Output is handed to the file in pieces of about this size, not per line.
constexpr size_t kWriteChunk = size_t{1} << 16;
constexpr int16_t kFieldCount = 28;
constexpr std::string_view kLineEnd = kCrLf;

std::vector<std::string> MapColumns(const FieldMapTable& map) {
  std::vector<std::string> names;
  const int rows = map.Number(0, 0);
  for (int row = 1; row <= rows; ++row) names.push_back(map.Cell(row, 1));
  return names;
}

// How a record of the set becomes a line: the layout and, per slot, the set's column.
struct LineForm {
  LineForm(const FieldMapTable& map, const Recordset& rs) : layout(MapColumns(map)) {
    for (const std::string& name : layout.columns()) column_of_slot.push_back(rs.ColumnIndex(name));
  }
  RecordLayout layout;
  std::vector<int> column_of_slot;
};

// Records taken from the view, and the lines formed from them.
struct SaveBatch {
  std::vector<std::optional<std::string_view>> values;  // a record's slots after another's
  size_t records = 0;
  std::string lines;
  size_t size = 0;
};

// Batches taken ahead and being formed at once, where the system has threads for it.
constexpr size_t kSaveBatches = 5;

// Writes the header and every record of the view to `file`. The records are taken from the view
// in batches of about kWriteChunk bytes of values, and each batch's lines are formed in one
// buffer and handed to the file.
void WriteRecords(System& system, const LineForm& form, Recordset& rs, int32_t count,
                  const std::string& header, WritableFile& file) {
  std::string first = header;
  first += kLineEnd;
  file.Append(first);
  if (count == 0) return;
  const size_t slots = form.layout.slots();
  std::vector<SaveBatch> batches(kSaveBatches);
  rs.MoveFirst();
  InOrderWork job;
  job.slots = batches.size();
  job.fill = [&](size_t k) {
    SaveBatch& b = batches[k];
    b.records = 0;
    for (size_t bytes = 0; !rs.Eof() && bytes < kWriteChunk; rs.MoveNext()) {
      if (b.values.size() < (b.records + 1) * slots) b.values.resize(2 * (b.records + 1) * slots);
      const std::span<std::optional<std::string_view>> values(b.values.data() + b.records * slots,
                                                              slots);
      rs.Values(form.column_of_slot, values);
      for (const std::optional<std::string_view>& value : values) {
        bytes += value.value_or(std::string_view()).size();
      }
      ++b.records;
    }
    return b.records > 0;
  };
  job.work = [&](size_t k) {
    SaveBatch& b = batches[k];
    b.size = 0;
    for (size_t r = 0; r < b.records; ++r) {
      const std::span<const std::optional<std::string_view>> values(b.values.data() + r * slots,
                                                                    slots);
      const size_t bound = RecordLineBound(form.layout, values) + kLineEnd.size();
      if (b.lines.size() - b.size < bound)
        b.lines.resize(std::max(2 * b.lines.size(), b.size + bound));
      char* end = WriteRecordLine(form.layout, values, b.lines.data() + b.size);
      std::memcpy(end, kLineEnd.data(), kLineEnd.size());
      b.size = static_cast<size_t>(end + kLineEnd.size() - b.lines.data());
    }
  };
  job.finish = [&](size_t k) {
    file.Append(std::string_view(batches[k].lines.data(), batches[k].size));
  };
  system.RunInOrder(job);
}

}  // namespace

std::string getHeader(System& system, const std::string& cdbFile, int64_t numRec, int16_t numFld,
                      const std::string& lastType) {
  HeaderBuilder header(numRec, numFld);
  {
    const std::unique_ptr<SequentialFile> file = system.OpenForReading(cdbFile);
    ForEachLine([&file](char* buffer, size_t n) { return file->Read(buffer, n); },
                [&header](std::string_view line) { return header.Add(line); });
  }
  return header.Finish(lastType);
}

SaveResult save_cdbs(DIDiviCommon& state, System& system) {
  try {
    Recordset* const rs = &PcRecords(state);
    const LineForm form(state.FieldMap, *rs);
    rs->SetFilter("");
    const int32_t count = rs->RecordCount();
    std::string header;
    try {
      header = getHeader(system, state.CdbFilePath, count, kFieldCount, "S");
    } catch (const Error&) {
      // No old header to carry over: the file then starts with an empty line.
    }
    ReplaceWhole(
        system, state.CdbFilePath,
        [&](WritableFile& file) { WriteRecords(system, form, *rs, count, header, file); },
        Require(state.PcDataSource).stamp);
    return {true, ""};
  } catch (const Error& failure) {
    return {false, failure.description()};
  } catch (const std::bad_alloc&) {
    return {false, Error(kOutOfMemory).description()};
  } catch (const std::exception& failure) {
    return {false, failure.what()};
  }
}

}  // namespace tarnova
