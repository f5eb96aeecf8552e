// The CDB loader on any file content. For every input it checks that the record set holds one
// record per record line, and that writing the records back and loading the result gives the
// records of the first load, up to what the format itself merges. The files live in a folder of
// their own under /dev/shm (or $TMPDIR), through the POSIX System that tarnova-host uses; each
// input is read in pieces of a size it selects, so line ends that straddle two reads are tried.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/field_map.h"
#include "common/module_state.h"
#include "pcdb/data_source.h"
#include "pcdb/saver.h"
#include "posix/posix_system.h"
#include "records/recordset.h"
#include "support/scratch_folder.h"

namespace tarnova {
namespace {

[[noreturn]] void Finding(const std::string& what) {
  std::fprintf(stderr, "FINDING: %s\n", what.c_str());
  std::abort();
}

// Hands out a file's bytes at most `piece` at a time. The file is read whole first, so that
// small pieces cost no system call each.
class PieceFile : public SequentialFile {
 public:
  PieceFile(SequentialFile& file, size_t piece) : piece_(piece) {
    char buffer[1 << 14];
    while (const size_t got = file.Read(buffer, sizeof buffer)) bytes_.append(buffer, got);
  }
  size_t Read(char* buffer, size_t n) override {
    const size_t count = std::min({n, piece_, bytes_.size() - at_});
    bytes_.copy(buffer, count, at_);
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

struct Workspace {
  std::optional<ScratchFolder> folder;
  std::string cdb;
  std::unique_ptr<System> posix;
  std::unique_ptr<PieceSystem> system;
};

Workspace* workspace = nullptr;

void RemoveWorkspace() { workspace->folder.reset(); }

void MakeWorkspace() {
  struct stat info {};
  const char* tmp = std::getenv("TMPDIR");
  std::string base = stat("/dev/shm", &info) == 0 ? "/dev/shm" : (tmp ? tmp : "/tmp");
  workspace = new Workspace;
  try {
    workspace->folder.emplace("tarnova-cdb-fuzz", base);
  } catch (const std::runtime_error& failure) {
    Finding(failure.what());
  }
  workspace->cdb = *workspace->folder / "TarnovaMain.cdb";
  PosixSystemOptions options;
  // The loader reports a failure in a box; no content may lead there.
  options.show_box = [](const std::string& title, const std::string& text, BoxIcon) {
    Finding("box \"" + title + "\": " + text);
  };
  workspace->posix = NewPosixSystem(std::move(options));
  workspace->system = std::make_unique<PieceSystem>(workspace->posix.get());
  std::atexit(RemoveWorkspace);
}

void WriteFile(System& system, const std::string& path, std::string_view content) {
  const std::unique_ptr<WritableFile> file = system.OpenForRewriting(path);
  file->Append(content);
  file->Close();
}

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

using Record = std::vector<std::optional<std::string>>;

std::vector<Record> Records(Recordset& rs) {
  std::vector<Record> records;
  if (rs.RecordCount() == 0) return records;
  for (rs.MoveFirst(); !rs.Eof(); rs.MoveNext()) {
    Record& record = records.emplace_back();
    for (int column = 0; column < rs.ColumnCount(); ++column) {
      const std::optional<std::string_view> value = rs.Value(column);
      record.push_back(value ? std::optional<std::string>(*value) : std::nullopt);
    }
  }
  return records;
}

// A column without a value is written as an empty field and so comes back empty, an absent pair
// partner among them.
std::vector<Record> WithoutNull(std::vector<Record> records) {
  for (Record& record : records) {
    for (std::optional<std::string>& value : record) {
      if (!value) value = std::string();
    }
  }
  return records;
}

// What a write and a second load make of the records of a first load: besides the Nulls, the
// authors close up a gap and, with no first author, the others run together into the first.
std::vector<Record> AfterRoundTrip(std::vector<Record> records, int auth0) {
  records = WithoutNull(std::move(records));
  for (Record& record : records) {
    std::string* authors[3] = {&*record[auth0], &*record[auth0 + 1], &*record[auth0 + 2]};
    if (authors[0]->empty()) {
      *authors[0] = *authors[1] + *authors[2];
      authors[1]->clear();
      authors[2]->clear();
    } else if (authors[1]->empty()) {
      authors[1]->swap(*authors[2]);
    }
  }
  return records;
}

std::string Show(const Record& record, const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < record.size(); ++i) {
    text += "\n  " + names[i] + " = " + (record[i] ? "[" + *record[i] + "]" : "Null");
  }
  return text;
}

std::vector<Record> Load(DIDiviCommon& state) {
  state.PcDataSource = std::make_shared<DataSource1>(state, *workspace->system);
  return Records(*state.PcDataSource->rsMain);
}

void Check(std::string_view content) {
  PieceSystem& system = *workspace->system;
  // Mostly small pieces, so that CR and LF fall on both sides of a read; at times the whole file.
  system.set_piece(content.size() % 5 == 0 ? size_t{1} << 20 : 1 + content.size() % 13);
  WriteFile(system, workspace->cdb, content);

  DIDiviCommon state;
  state.CdbFilePath = workspace->cdb;
  LoadFieldsArray(state);
  const std::vector<Record> first = Load(state);
  const size_t lines = CountRecordLines(content);
  if (first.size() != lines) {
    Finding(std::to_string(lines) + " record lines gave " + std::to_string(first.size()) +
            " records");
  }
  // Kept beyond the loads below, which replace the data source.
  const std::shared_ptr<Recordset> first_set = state.PcDataSource->rsMain;
  Recordset& rs = *first_set;
  std::vector<std::string> names;
  for (int column = 0; column < rs.ColumnCount(); ++column) names.push_back(rs.ColumnName(column));
  const int auth0 = rs.ColumnIndex("Auth0");

  const auto write_back_and_load = [&] {
    const SaveResult saved = save_cdbs(state, system);
    if (!saved.written) Finding("the write-back failed: " + saved.reason);
    struct stat info {};
    if (stat((workspace->cdb + ".tmp").c_str(), &info) == 0) Finding("a temporary file is left");
    return Load(state);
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
  for (const Record& record : second) {
    std::vector<std::optional<std::string_view>> values;
    for (const std::optional<std::string>& value : record) {
      values.push_back(value ? std::optional<std::string_view>(*value) : std::nullopt);
    }
    formed->AddRecord(values);
  }
  state.PcDataSource->rsMain = formed;
  expect(AfterRoundTrip(first, auth0), WithoutNull(write_back_and_load()),
         "a write-back of records formed anew");
}

}  // namespace
}  // namespace tarnova

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tarnova::MakeWorkspace();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarnova::Check(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
