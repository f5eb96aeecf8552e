// The CDB loader on any file content. For every input it checks that the record set holds one
// record per record line, and that writing the records back and loading the result gives the
// records of the first load, up to what the format itself merges. The files live in the unit
// tests' in-memory System, so that an input costs no system call; the loader, the write-back
// and their replacement of the file whole are the same code as over the POSIX System, whose own
// file layer has tests of its own. Each input is read in pieces of a size it selects, so line
// ends that straddle two reads are tried.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/field_map.h"
#include "common/module_state.h"
#include "pcdb/data_source.h"
#include "pcdb/saver.h"
#include "records/recordset.h"
#include "support/fake_system.h"

namespace tarnova {
namespace {

using testing::FakeSystem;

[[noreturn]] void Finding(const std::string& what) {
  std::fprintf(stderr, "FINDING: %s\n", what.c_str());
  std::abort();
}

// Hands out a file's bytes at most `piece` at a time, from a copy of it read whole at the
// opening.
class PieceFile : public SequentialFile {
 public:
  PieceFile(SequentialFile& file, size_t piece) : piece_(piece) {
    char buffer[1 << 14];
    while (const size_t got = file.Read(buffer, sizeof buffer)) bytes_.append(buffer, got);
  }
  size_t Read(char* buffer, size_t n) override {
    const size_t count = std::min(std::min(n, piece_), bytes_.size() - at_);
    std::memcpy(buffer, bytes_.data() + at_, count);
    at_ += count;
    return count;
  }
  size_t ReadAt(uint64_t offset, char* buffer, size_t n) override {
    if (offset >= bytes_.size()) return 0;
    return bytes_.copy(buffer, n, static_cast<size_t>(offset));
  }
  // The loader sizes its room, and decides whether to start threads, by it.
  std::optional<uint64_t> SizeHint() const override { return bytes_.size(); }

 private:
  std::string bytes_;
  size_t at_ = 0;
  size_t piece_;
};

class PieceSystem : public SystemWrapper {
 public:
  using SystemWrapper::SystemWrapper;
  void set_piece(size_t piece) { piece_ = piece; }
  std::unique_ptr<SequentialFile> OpenForReading(const std::string& path) override {
    return std::make_unique<PieceFile>(*SystemWrapper::OpenForReading(path), piece_);
  }

 private:
  size_t piece_ = 1;
};

constexpr const char* kCdb = "C:\\Data\\TarnovaMain.cdb";

// Record lines as the loader must see them: lines end at CR or CR LF, a lone LF is text; a line
// beginning with "#" or shorter than 4 characters is not a record line.
size_t CountRecordLines(std::string_view text) {
  // A byte-order mark before the first line is no part of it.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  size_t count = 0;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\r', start);
    const std::string_view line = text.substr(start, end == text.npos ? text.npos : end - start);
    if (line.size() >= 4 && line.front() != '#') ++count;
    if (end == text.npos) break;
    start = end + 1;
    if (start < text.size() && text[start] == '\n') ++start;
  }
  return count;
}

// A record's values, viewed in a record set that outlives the view.
using Record = std::vector<std::optional<std::string_view>>;

std::vector<Record> Records(Recordset& rs) {
  std::vector<Record> records;
  if (rs.RecordCount() == 0) return records;
  std::vector<int> columns(static_cast<size_t>(rs.ColumnCount()));
  std::iota(columns.begin(), columns.end(), 0);
  records.reserve(static_cast<size_t>(rs.RecordCount()));
  for (rs.MoveFirst(); !rs.Eof(); rs.MoveNext())
    rs.Values(columns, records.emplace_back(columns.size()));
  return records;
}

// A column without a value is written as an empty field and so comes back empty, an absent pair
// partner among them.
std::vector<Record> WithoutNull(std::vector<Record> records) {
  for (Record& record : records) {
    for (std::optional<std::string_view>& value : record) {
      if (!value) value = std::string_view();
    }
  }
  return records;
}

// What a write and a second load make of the records of a first load: besides the Nulls, the
// authors close up a gap and, with no first author, the others run together into the first
// (held in `joined`).
std::vector<Record> AfterRoundTrip(std::vector<Record> records, int auth0,
                                   std::deque<std::string>& joined) {
  records = WithoutNull(std::move(records));
  for (Record& record : records) {
    std::optional<std::string_view>* const authors = &record[static_cast<size_t>(auth0)];
    if (authors[0]->empty()) {
      authors[0] = joined.emplace_back(std::string(*authors[1]) + std::string(*authors[2]));
      authors[1] = authors[2] = std::string_view();
    } else if (authors[1]->empty()) {
      std::swap(authors[1], authors[2]);
    }
  }
  return records;
}

std::string Show(const Record& record, const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < record.size(); ++i) {
    text += "\n  " + names[i] + " = " + (record[i] ? "[" + std::string(*record[i]) + "]" : "Null");
  }
  return text;
}

// Loads the file anew; the set loaded is kept in `kept`, for the records returned to view it.
std::vector<Record> Load(DIDiviCommon& state, System& system, const FakeSystem& files,
                         std::vector<std::shared_ptr<Recordset>>& kept) {
  state.PcDataSource = std::make_shared<DataSource1>(state, system);
  // The loader reports a failure in a box; no content may lead there.
  if (!files.boxes().empty()) {
    const FakeSystem::Box& box = files.boxes().front();
    Finding("box \"" + box.title + "\": " + box.text);
  }
  kept.push_back(state.PcDataSource->rsMain);
  return Records(*kept.back());
}

void Check(std::string_view content) {
  FakeSystem files;
  PieceSystem system(&files);
  // Mostly small pieces, so that CR and LF fall on both sides of a read; at times the whole file.
  system.set_piece(content.size() % 5 == 0 ? size_t{1} << 20 : 1 + content.size() % 13);
  files.AddFile(kCdb, std::string(content));

  DIDiviCommon state;
  state.CdbFilePath = kCdb;
  LoadFieldsArray(state);
  std::vector<std::shared_ptr<Recordset>> kept;
  const std::vector<Record> first = Load(state, system, files, kept);
  const size_t lines = CountRecordLines(content);
  if (first.size() != lines) {
    Finding(std::to_string(lines) + " record lines gave " + std::to_string(first.size()) +
            " records");
  }
  Recordset& rs = *kept.front();
  std::vector<std::string> names;
  for (int column = 0; column < rs.ColumnCount(); ++column) names.push_back(rs.ColumnName(column));
  const int auth0 = rs.ColumnIndex("Auth0");

  const auto write_back_and_load = [&] {
    const SaveResult saved = save_cdbs(state, system);
    if (!saved.written) Finding("the write-back failed: " + saved.reason);
    if (!files.Temporaries().empty()) Finding("a temporary file is left");
    if (files.open_files() != 0) Finding("a file is left open");
    return Load(state, system, files, kept);
  };
  const auto expect = [&](const std::vector<Record>& expected, const std::vector<Record>& got,
                          const char* what) {
    if (got.size() != expected.size()) {
      Finding(std::string(what) + ": " + std::to_string(expected.size()) +
              " records came back as " + std::to_string(got.size()));
    }
    for (size_t i = 0; i < expected.size(); ++i) {
      if (got[i] != expected[i]) {
        Finding(std::string(what) + ": record " + std::to_string(i) + " changed; expected" +
                Show(expected[i], names) + "\nbut got" + Show(got[i], names));
      }
    }
  };

  // Every record line is written back as it was read: the records come back exactly.
  const std::vector<Record> second = write_back_and_load();
  expect(first, second, "a write-back of the lines read");

  // Records that no line holds are formed from their values: they come back up to what the
  // format itself merges.
  auto formed = std::make_shared<Recordset>();
  for (int column = 0; column < rs.ColumnCount(); ++column) {
    formed->AppendField(rs.ColumnName(column), rs.ColumnType(column), rs.ColumnDefinedSize(column),
                        kAdFldUpdatable);
  }
  formed->SetCursorType(kAdOpenKeyset);
  formed->SetLockType(kAdLockOptimistic);
  formed->Open();
  for (const Record& record : second) formed->AddRecord(record);
  state.PcDataSource->rsMain = formed;
  std::deque<std::string> joined;
  expect(AfterRoundTrip(first, auth0, joined), WithoutNull(write_back_and_load()),
         "a write-back of records formed anew");
}

}  // namespace
}  // namespace tarnova

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarnova::Check(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
