#include "pcdb/data_source.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "common/error_report.h"
#include "pcdb/cdb_lines.h"
#include "pcdb/record_layout.h"
#include "pcdb/record_reader.h"
#include "pcdb/record_writer.h"

namespace tarnova {

namespace {

// Builds the set's columns from the field map and opens it; returns the map's column names.
std::vector<std::string> BuildColumns(const FieldMapTable& map, Recordset& rs) {
  rs.AppendField("REC_ID", kAdChar, 10, kAdFldUpdatable);
  rs.AppendField("STATUS", kAdChar, 6, kAdFldUpdatable);
  rs.AppendField("Key", kAdVarChar, 200, kAdFldUpdatable);
  std::vector<std::string> names;
  const int rows = map.Number(0, 0);
  names.reserve(static_cast<size_t>(std::max(rows, 0)));
  for (int row = 1; row <= rows; ++row) {
    names.push_back(map.Cell(row, 1));
    rs.AppendField(names.back(), kAdVarChar, map.Number(row, 2), kAdFldUpdatable);
  }
  rs.AppendField("Other1", kAdVarChar, 1, kAdFldUpdatable);
  rs.AppendField("Other2", kAdVarChar, 1, kAdFldUpdatable);
  rs.SetCursorType(kAdOpenKeyset);
  rs.SetLockType(kAdLockOptimistic);
  rs.Open();
  return names;
}

// Lines read, and the records read from them.
struct LoadBatch {
  LineBuffer lines;
  size_t size = 0;
  uint64_t offset = 0;  // where the lines lie in the file
  size_t skip = 0;      // the byte-order mark before the first line of the file
  std::optional<Recordset::Batch> records;
  std::string formed;  // room for FormsLine()
};

// Batches read ahead and being read into records at once, where the system has threads for it.
constexpr size_t kLoadBatches = 5;
constexpr size_t kLoadSlack = 1024;
// A file up to this size is read on the calling thread alone: starting and joining the threads
// costs more than they save on it (about 0.2 ms, the work of three or four batches; they begin
// to gain at ten to twelve).
constexpr uint64_t kLoadHereBytes = 8 * kFullPiece;

// The batches to keep room for: one where the file is read on the calling thread.
size_t LoadSlots(std::optional<uint64_t> file_size) {
  return file_size && *file_size <= kLoadHereBytes ? 1 : kLoadBatches;
}

// Returns the bytes read; sets `stamp` to the stamp of the file read.
uint64_t Load(const DIDiviCommon& state, System& system, Recordset& rs,
              std::optional<FileStamp>& stamp) {
  const RecordLayout layout(BuildColumns(state.FieldMap, rs));
  // The reader's slots are the set's columns: BuildColumns() appends them in slot order.
  static_assert(RecordReader::kNoValue == Recordset::kNull);
  // The write-back puts each record's status into its line itself.
  rs.KeepOriginsThrough("STATUS");

  const std::unique_ptr<SequentialFile> file = system.OpenForReading(state.CdbFilePath);
  stamp = StampOfOpened(system, *file, state.CdbFilePath);
  const RecordReader reader(layout);
  const std::optional<uint64_t> size = file->SizeHint();
  LineBatcher batcher(PieceFor(size));
  std::vector<LoadBatch> batches(LoadSlots(size));
  uint64_t read = 0;
  InOrderWork job;
  job.slots = batches.size();
  job.fill = [&](size_t k) {
    LoadBatch& b = batches[k];
    b.size =
        batcher.Fill([&file](char* buffer, size_t n) { return file->Read(buffer, n); }, &b.lines);
    if (b.size == 0) return false;
    // The first batch holds the first line whole, and so the whole of a mark before it.
    b.skip = read == 0 ? MarkLength(std::string_view(b.lines.data(), b.size)) : 0;
    b.offset = read;
    read += b.size;
    // A record mostly takes less room than its line: its head is smaller than the quotation
    // marks, separators and line end that it drops.
    b.records.emplace(rs.NewBatch(b.size + kLoadSlack));
    return true;
  };
  job.work = [&](size_t k) {
    LoadBatch& b = batches[k];
    const std::string_view text(b.lines.data() + b.skip, b.size - b.skip);
    ForEachLineOf(text, [&](std::string_view line) {
      if (!IsRecordLine(line)) return;
      bool formed = false;
      b.records->AddRecordInPlace(line.size() + kLinePadding, [&](char* values, uint32_t* ends) {
        reader.ParseInto(line, values, ends, &formed);
        // Most lines are surely in the writer's form; the others are formed again to see.
        formed = formed || FormsLine(layout, values, ends, line, &b.formed);
      });
      // A line that its values do not give again (text the record cannot hold, a form of its
      // own) keeps where it lies, for the write-back to copy it as it is.
      if (!formed) {
        b.records->SetOrigin({b.offset + static_cast<uint64_t>(line.data() - b.lines.data()),
                              static_cast<uint32_t>(line.size())});
      }
    });
  };
  job.finish = [&](size_t k) {
    rs.AddBatch(std::move(*batches[k].records));
    batches[k].records.reset();
  };
  system.RunInOrder(job);
  if (rs.RecordCount() > 0) rs.MoveFirst();
  return read;
}

}  // namespace

DataSource1::DataSource1(const DIDiviCommon& state, System& system) {
  const auto abandon = [&](const Error& failure) {
    ShowErrorReport(system, "loading data source 1", "Filename = " + state.CdbFilePath, failure);
    throw LoadAbandoned(failure);
  };
  try {
    rsMain = std::make_shared<Recordset>();
    loaded_file = {state.CdbFilePath, Load(state, system, *rsMain, stamp)};
  } catch (const Error& failure) {
    abandon(failure);
  } catch (const std::bad_alloc&) {
    abandon(Error(kOutOfMemory));
  }
}

void DataSource1::Class_GetDataMember(const std::string& /*DataMember*/,
                                      std::shared_ptr<Recordset>* Data) const {
  *Data = rsMain;
}

Recordset& PcRecords(const DIDiviCommon& state) {
  return Require(Require(state.PcDataSource).rsMain);
}

}  // namespace tarnova
