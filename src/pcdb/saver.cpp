#include "pcdb/saver.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "pcdb/cdb_header.h"
#include "pcdb/cdb_lines.h"
#include "pcdb/data_source.h"
#include "pcdb/record_layout.h"
#include "pcdb/record_writer.h"
#include "platform/error.h"
#include "platform/replace_whole.h"
#include "platform/text.h"
#include "records/recordset.h"

namespace tarnova {

namespace {

// Output is handed to the file in pieces of about this size, not per line.
constexpr size_t kWriteChunk = size_t{1} << 16;
constexpr int16_t kFieldCount = 28;
constexpr std::string_view kLineEnd = kCrLf;

std::vector<std::string> MapColumns(const FieldMapTable& map) {
  std::vector<std::string> names;
  const int rows = map.Number(0, 0);
  names.reserve(static_cast<size_t>(std::max(rows, 0)));
  for (int row = 1; row <= rows; ++row) names.push_back(map.Cell(row, 1));
  return names;
}

// How a record of the set becomes a line: the layout and, per slot, the set's column.
struct LineForm {
  LineForm(const FieldMapTable& map, const Recordset& rs) : layout(MapColumns(map)) {
    column_of_slot.reserve(layout.slots());
    for (const std::string& name : layout.columns()) column_of_slot.push_back(rs.ColumnIndex(name));
  }
  RecordLayout layout;
  std::vector<int> column_of_slot;
};

// The file the records were read from, open again at the write-back, from which each record
// that keeps its origin has its line copied as it was read.
struct Source {
  std::unique_ptr<SequentialFile> file;
  std::string path;
  uint64_t size = 0;
};

[[noreturn]] void FailChanged(const std::string& path) {
  throw Error(kPathFileAccessError, path +
                                        " changed while the sync ran (its lines are no longer "
                                        "where they were read); sync again");
}

// Opens the file the records were read from, when some record has a line to copy from it and
// the file is still there; a file that is gone has no lines to keep, and every record is then
// formed from its values. Fails when the file no longer ends where it ended at the load.
std::optional<Source> OpenSource(System& system, const DataSource1& data, const Recordset& rs) {
  if (!rs.HasOrigins()) return std::nullopt;
  Source source{nullptr, data.loaded_file.path, data.loaded_file.size};
  try {
    source.file = system.OpenForReading(source.path);
  } catch (const Error& failure) {
    if (failure.number() == kFileNotFound) return std::nullopt;
    throw;
  }
  char probe[2];
  const uint64_t last = source.size > 0 ? source.size - 1 : 0;
  if (source.file->ReadAt(last, probe, 2) != (source.size > 0 ? 1u : 0u)) FailChanged(source.path);
  return source;
}

// A line of a record that keeps its origin: where its bytes lie in the batch's copy of the
// file (with the byte before and after it where the file has them), and the values the line
// is checked against and given.
struct KeptLine {
  Recordset::Origin origin;
  uint64_t window_begin;  // the first byte copied: the one before the line, or the file's start
  size_t at = 0;          // where the window lies in the batch's copy
  std::optional<std::string_view> rec_id;
  std::optional<std::string_view> status;
};

// Records taken from the view, and the lines formed from them.
struct SaveBatch {
  // Per record, in view order: a kept line's index in `kept`, or kFormed and its values next in
  // `values`.
  std::vector<size_t> order;
  std::vector<KeptLine> kept;
  std::vector<std::optional<std::string_view>> values;  // a formed record's slots after another's
  std::vector<size_t> value_bytes;  // each formed record's values' total size, in order
  std::vector<char> copy;           // the kept lines' bytes, read from the file
  std::vector<size_t> by_offset;
  std::string lines;
  size_t size = 0;
};
constexpr size_t kFormed = static_cast<size_t>(-1);

// Batches taken ahead and being formed at once, where the system has threads for it.
constexpr size_t kSaveBatches = 5;
// A collection loaded from a file up to this size is written back on the calling thread alone:
// starting and joining the threads costs more than they save on it (measured: alone is faster
// up to about five batches, even at eight to ten, and slower from fifteen).
constexpr uint64_t kSaveHereBytes = 8 * kWriteChunk;

// The batches to keep room for: one where the output, about the size of the file loaded, is
// written back on the calling thread.
size_t SaveSlots(uint64_t loaded_size) { return loaded_size <= kSaveHereBytes ? 1 : kSaveBatches; }

// Bytes between two kept lines that one read takes rather than two.
constexpr uint64_t kReadGap = 4096;

// Reads every kept line of the batch from the file, lines close to one another in one read.
void ReadKeptLines(const Source& source, SaveBatch& b) {
  b.by_offset.resize(b.kept.size());
  for (size_t i = 0; i < b.kept.size(); ++i) b.by_offset[i] = i;
  std::sort(b.by_offset.begin(), b.by_offset.end(),
            [&b](size_t x, size_t y) { return b.kept[x].window_begin < b.kept[y].window_begin; });
  const auto window_end = [&source](const KeptLine& line) {
    return std::min(line.origin.offset + line.origin.length + 1, source.size);
  };
  size_t used = 0;
  for (size_t first = 0; first < b.by_offset.size();) {
    const uint64_t begin = b.kept[b.by_offset[first]].window_begin;
    uint64_t end = window_end(b.kept[b.by_offset[first]]);
    size_t last = first + 1;
    for (; last < b.by_offset.size(); ++last) {
      const KeptLine& next = b.kept[b.by_offset[last]];
      if (next.window_begin > end + kReadGap) break;
      end = std::max(end, window_end(next));
    }
    // A line the file no longer holds whole is caught by the check of its bytes.
    const uint64_t span = end > begin ? end - begin : 0;
    if (span > std::numeric_limits<size_t>::max()) throw Error(kOutOfMemory);
    const auto wanted = static_cast<size_t>(span);
    if (b.copy.size() < used + wanted) b.copy.resize(std::max(2 * b.copy.size(), used + wanted));
    const size_t got = source.file->ReadAt(begin, b.copy.data() + used, wanted);
    if (got != wanted) FailChanged(source.path);
    for (size_t i = first; i < last; ++i) {
      KeptLine& line = b.kept[b.by_offset[i]];
      line.at = used + static_cast<size_t>(line.window_begin - begin);
    }
    used += got;
    first = last;
  }
}

// The kept line, checked: it still starts where a line starts, holds the record's identifier as
// its first field, and ends where a line ends.
std::string_view CheckedLine(const Source& source, const SaveBatch& b, const KeptLine& kept) {
  const uint64_t offset = kept.origin.offset;
  const char* const window = b.copy.data() + kept.at;
  const size_t before = static_cast<size_t>(offset - kept.window_begin);
  const std::string_view line(window + before, kept.origin.length);
  const bool starts = offset == 0 || window[before - 1] == '\r' || window[before - 1] == '\n' ||
                      (offset == kUtf8Mark.size() && std::string_view(window, before) == kUtf8Mark);
  const bool ends =
      offset + kept.origin.length == source.size || window[before + line.size()] == '\r';
  const size_t comma = line.find(',');
  const std::optional<std::string_view> rec_id =
      comma == std::string_view::npos ? std::nullopt : std::optional(line.substr(0, comma));
  if (!starts || !ends || rec_id != kept.rec_id) FailChanged(source.path);
  return line;
}

// Writes `line` at `out`, which has room for its size and the status's: field 2, what lies
// between the first comma and the `,"` after it, becomes `status`. A line without it has no
// status to give and is written whole. Returns the end.
char* WriteKeptLine(std::string_view line, std::string_view status, char* out) {
  const size_t comma = line.find(',');
  const size_t opening =
      comma == std::string_view::npos ? std::string_view::npos : line.find(",\"", comma + 1);
  const auto put = [&out](std::string_view text) {
    // An empty view may have no data at all, which memcpy must not be given.
    if (!text.empty()) std::memcpy(out, text.data(), text.size());
    out += text.size();
  };
  if (opening == std::string_view::npos) {
    put(line);
  } else {
    put(line.substr(0, comma + 1));
    put(status);
    put(line.substr(opening));
  }
  return out;
}

// Writes the header and every record of the view to `file`. The records are taken from the view
// in batches of about kWriteChunk bytes, and each batch's lines are formed in one buffer and
// handed to the file, `slots_ahead` of them taken ahead (one: all on the calling thread). A record
// with an origin in `source` has its line copied from there (read as the batch is taken, on the
// calling thread); any other is formed from its values.
void WriteRecords(System& system, const LineForm& form, Recordset& rs, int32_t count,
                  const std::string& first_line, const std::optional<Source>& source,
                  size_t slots_ahead, WritableFile& file) {
  file.Append(first_line);
  if (count == 0) return;
  const size_t slots = form.layout.slots();
  const int rec_id_column = form.column_of_slot[RecordLayout::kRecId];
  const int status_column = form.column_of_slot[RecordLayout::kStatus];
  std::vector<SaveBatch> batches(slots_ahead);
  rs.MoveFirst();
  InOrderWork job;
  job.slots = batches.size();
  job.fill = [&](size_t k) {
    SaveBatch& b = batches[k];
    b.order.clear();
    b.kept.clear();
    b.value_bytes.clear();
    size_t formed = 0;
    for (size_t bytes = 0; !rs.Eof() && bytes < kWriteChunk; rs.MoveNext()) {
      if (const std::optional<Recordset::Origin> origin =
              source ? rs.CurrentOrigin() : std::nullopt) {
        const uint64_t before = origin->offset <= kUtf8Mark.size() ? 0 : origin->offset - 1;
        b.order.push_back(b.kept.size());
        b.kept.push_back({*origin, before, 0, rs.Value(rec_id_column), rs.Value(status_column)});
        bytes += origin->length;
        continue;
      }
      if (b.values.size() < (formed + 1) * slots) b.values.resize(2 * (formed + 1) * slots);
      const std::span<std::optional<std::string_view>> values(b.values.data() + formed * slots,
                                                              slots);
      rs.Values(form.column_of_slot, values);
      size_t value_bytes = 0;
      for (const std::optional<std::string_view>& value : values) {
        value_bytes += value.value_or(std::string_view()).size();
      }
      bytes += value_bytes;
      b.value_bytes.push_back(value_bytes);
      b.order.push_back(kFormed);
      ++formed;
    }
    if (!b.kept.empty()) ReadKeptLines(*source, b);
    return !b.order.empty();
  };
  job.work = [&](size_t k) {
    SaveBatch& b = batches[k];
    b.size = 0;
    size_t formed = 0;
    const auto room = [&b](size_t bound) {
      if (b.lines.size() - b.size < bound) {
        b.lines.resize(std::max(2 * b.lines.size(), b.size + bound));
      }
      return b.lines.data() + b.size;
    };
    for (const size_t item : b.order) {
      char* end = nullptr;
      if (item != kFormed) {
        const KeptLine& kept = b.kept[item];
        const std::string_view line = CheckedLine(*source, b, kept);
        const std::string_view status = kept.status.value_or(std::string_view());
        end = WriteKeptLine(line, status, room(line.size() + status.size() + kLineEnd.size()));
      } else {
        const std::span<const std::optional<std::string_view>> values(
            b.values.data() + formed * slots, slots);
        const size_t bound = RecordLineBound(form.layout, b.value_bytes[formed]);
        ++formed;
        end = WriteRecordLine(form.layout, values, room(bound + kLineEnd.size()));
      }
      std::memcpy(end, kLineEnd.data(), kLineEnd.size());
      b.size = static_cast<size_t>(end + kLineEnd.size() - b.lines.data());
    }
  };
  job.finish = [&](size_t k) {
    file.Append(std::string_view(batches[k].lines.data(), batches[k].size));
  };
  system.RunInOrder(job);
}

// The header block of the file brought up to date, and whether the file starts with the
// byte-order mark.
struct Header {
  std::string text;
  bool marked = false;
};

Header ReadHeader(System& system, const std::string& cdbFile, int64_t numRec, int16_t numFld,
                  const std::string& lastType) {
  HeaderBuilder header(numRec, numFld);
  bool marked = false;
  {
    const std::unique_ptr<SequentialFile> file = system.OpenForReading(cdbFile);
    bool first = true;
    ForEachLine([&file](char* buffer, size_t n) { return file->Read(buffer, n); },
                [&](std::string_view line) {
                  if (first) {
                    first = false;
                    marked = MarkLength(line) > 0;
                    line.remove_prefix(MarkLength(line));
                  }
                  return header.Add(line);
                },
                PieceFor(file->SizeHint()));
  }
  return {header.Finish(lastType), marked};
}

}  // namespace

std::string getHeader(System& system, const std::string& cdbFile, int64_t numRec, int16_t numFld,
                      const std::string& lastType) {
  return ReadHeader(system, cdbFile, numRec, numFld, lastType).text;
}

SaveResult save_cdbs(DIDiviCommon& state, System& system) {
  try {
    Recordset* const rs = &PcRecords(state);
    const DataSource1& data = *state.PcDataSource;
    const LineForm form(state.FieldMap, *rs);
    rs->SetFilter("");
    const int32_t count = rs->RecordCount();
    Header header;
    try {
      header = ReadHeader(system, state.CdbFilePath, count, kFieldCount, "S");
    } catch (const Error&) {
      // No old header to carry over: the file then starts with an empty line.
    }
    const std::string first_line =
        (header.marked ? std::string(kUtf8Mark) : std::string()) + header.text + kCrLf;
    ReplaceWhole(
        system, state.CdbFilePath,
        [&](WritableFile& file) {
          // Opened afresh for each writing, and closed before the new file takes the old one's
          // place.
          const std::optional<Source> source = OpenSource(system, data, *rs);
          WriteRecords(system, form, *rs, count, first_line, source,
                       SaveSlots(data.loaded_file.size), file);
        },
        data.stamp);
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
