#include "pcdb/saver.h"

#include <cstddef>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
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

// Writes the header and every record of the view to `file`. The lines are formed in one buffer,
// handed to the file whenever a piece of kWriteChunk bytes is full.
void WriteRecords(const LineForm& form, Recordset& rs, int32_t count, const std::string& header,
                  WritableFile& file) {
  std::vector<std::optional<std::string_view>> values(form.layout.slots());
  std::string out(2 * kWriteChunk, '\0');
  size_t used = header.size() + kLineEnd.size();
  if (used > out.size()) out.resize(used);
  std::memcpy(out.data(), header.data(), header.size());
  std::memcpy(out.data() + header.size(), kLineEnd.data(), kLineEnd.size());
  if (count > 0) {
    for (rs.MoveFirst(); !rs.Eof(); rs.MoveNext()) {
      rs.Values(form.column_of_slot, values);
      const size_t bound = RecordLineBound(form.layout, values) + kLineEnd.size();
      if (out.size() - used < bound) {
        file.Append(std::string_view(out.data(), used));
        used = 0;
        if (out.size() < bound) out.resize(bound);
      }
      char* end = WriteRecordLine(form.layout, values, out.data() + used);
      std::memcpy(end, kLineEnd.data(), kLineEnd.size());
      used = static_cast<size_t>(end + kLineEnd.size() - out.data());
      if (used >= kWriteChunk) {
        file.Append(std::string_view(out.data(), used));
        used = 0;
      }
    }
  }
  file.Append(std::string_view(out.data(), used));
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
    ReplaceWhole(system, state.CdbFilePath,
                 [&](WritableFile& file) { WriteRecords(form, *rs, count, header, file); });
    return {true, ""};
  } catch (const Error& failure) {
    return {false, failure.description()};
  } catch (const std::exception& failure) {
    return {false, failure.what()};
  }
}

}  // namespace tarnova
