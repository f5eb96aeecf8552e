// A sync run, timed on generated collections of 4,096 and 32,767 books: the whole of
// `tarnova-host sync` to a fresh device beside the durable file work it cannot avoid and beside
// a plain-script peer (peer_sync.py); and the PC side step by step: the load, the transfer's
// walk, the commit and the write-back, each beside a baseline that does only the file work
// (reading and splitting into lines, writing the same bytes). After the runs a summary gives the
// ratios to the baselines and how the cost per record grows with the collection, and
// tarnova_load_memory measures the peak memory of a load.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "collection_generator.h"
#include "common/field_map.h"
#include "common/module_state.h"
#include "pcdb/bookkeeping.h"
#include "pcdb/collection_check.h"
#include "pcdb/data_source.h"
#include "pcdb/saver.h"
#include "platform/error.h"
#include "posix/posix_system.h"
#include "records/recordset.h"
#include "support/scratch_folder.h"

namespace tarnova::bench {
namespace {

constexpr int64_t kSizes[] = {4096, 32767};
constexpr uint64_t kSeed = 2009;
constexpr const char* kDbName = "TarnovaMain";
constexpr const char* kLiveRecords = "STATUS <> '0x0002'";
constexpr const char* kKeyOrder = "Key ASC";

// A System whose written files are not made durable: Flush() and Close() hand the bytes to the
// operating system without waiting for the disk, and the replace does not sync the folder. It
// separates the saver's own work from the cost of the disk.
class NoSyncSystem : public SystemWrapper {
 public:
  using SystemWrapper::SystemWrapper;

  std::unique_ptr<WritableFile> OpenWritten(const std::string& path, WriteMode mode) override {
    std::FILE* file = std::fopen(path.c_str(), mode == WriteMode::kAppend ? "ab" : "wb");
    if (file == nullptr) throw Error(kPathFileAccessError, "cannot open " + path);
    return std::make_unique<File>(file, path);
  }
  void MoveIntoPlace(const std::string& source, const std::string& target) override {
    if (std::rename(source.c_str(), target.c_str()) != 0) {
      throw Error(kPathFileAccessError, "cannot replace " + target);
    }
  }

 private:
  class File : public WritableFile {
   public:
    File(std::FILE* file, std::string path) : file_(file), path_(std::move(path)) {}
    ~File() override {
      if (file_ != nullptr) std::fclose(file_);
    }
    void Append(std::string_view data) override {
      if (std::fwrite(data.data(), 1, data.size(), file_) != data.size()) Fail();
    }
    void Flush() override {
      if (std::fflush(file_) != 0) Fail();
    }
    void Close() override {
      std::FILE* file = file_;
      file_ = nullptr;
      if (std::fclose(file) != 0) Fail();
    }

   private:
    [[noreturn]] void Fail() { throw Error(kPathFileAccessError, "cannot write " + path_); }
    std::FILE* file_;
    std::string path_;
  };
};

// A generated collection and the files the runs work on.
struct Collection {
  int64_t records = 0;
  std::string path;       // as generated; never rewritten
  std::string save_path;  // a copy that the write-back rewrites
  // The same books, every line holding a field more than a record can: the write-back copies
  // each line from the file.
  std::string edited_path;
  uint64_t bytes = 0;
  std::string documents;  // the documents folder of a whole sync: Tarnova/TarnovaMain.cdb
  std::string device;     // the device file a whole sync writes
  uint64_t device_bytes = 0;
};

struct Environment {
  std::filesystem::path folder;
  std::string registry;
  std::vector<Collection> collections;
  std::unique_ptr<System> posix;
  std::unique_ptr<NoSyncSystem> no_sync;
};

Environment* env = nullptr;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

// A module state as the sync run has it when it loads: the field map built, the file named.
std::unique_ptr<DIDiviCommon> RunState(const std::string& cdb_path) {
  auto state = std::make_unique<DIDiviCommon>();
  LoadFieldsArray(*state);
  state->CdbFilePath = cdb_path;
  return state;
}

void Load(DIDiviCommon& state, System& system) {
  state.PcDataSource.reset();
  state.PcDataSource = std::make_shared<DataSource1>(state, system);
}

// The columns the transfer reads for each record, in device field order: Key, then the
// field-map rows 1 to 30.
std::vector<int> TransferColumns(const DIDiviCommon& state, const Recordset& rs) {
  std::vector<int> columns{rs.ColumnIndex("Key")};
  for (int i = 2; i <= state.FieldMap.Number(0, 0); ++i) {
    columns.push_back(rs.ColumnIndex(state.FieldMap.Cell(i - 1, 1)));
  }
  return columns;
}

// The record set's part of the transfer: the live records in key order, every column the device
// gets read once. Returns the bytes read, so that nothing is optimised away.
uint64_t Walk(Recordset& rs, const std::vector<int>& columns) {
  rs.SetFilter(kLiveRecords);
  rs.SetSort(kKeyOrder);
  uint64_t bytes = 0;
  if (rs.RecordCount() < 1) return bytes;
  rs.MoveFirst();
  do {
    for (int column : columns) bytes += rs.Value(column).value_or(std::string_view()).size();
    rs.MoveNext();
  } while (!rs.Eof());
  return bytes;
}

// Time per record; for the runs that read or write the whole file, also its bytes per second.
void SetPerRecord(benchmark::State& st, const Collection& c, bool whole_file = true) {
  st.counters["per_record"] = benchmark::Counter(
      static_cast<double>(c.records),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  if (whole_file) {
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(c.bytes));
  }
}

// Baseline of the load: the file read through the same System in the loader's piece size and
// cut into lines at CR or CR LF.
void BM_ReadSplit(benchmark::State& st, const Collection& c) {
  constexpr size_t kChunk = size_t{1} << 16;
  std::vector<char> buffer(kChunk);
  std::string partial;
  for (auto _ : st) {
    std::unique_ptr<SequentialFile> file = env->posix->OpenForReading(c.path);
    uint64_t lines = 0, line_bytes = 0;
    bool after_cr = false;
    partial.clear();
    for (size_t got; (got = file->Read(buffer.data(), kChunk)) > 0;) {
      const char* p = buffer.data();
      const char* end = p + got;
      if (after_cr && *p == '\n') ++p;
      after_cr = false;
      while (p < end) {
        const char* cr =
            static_cast<const char*>(std::memchr(p, '\r', static_cast<size_t>(end - p)));
        if (cr == nullptr) {
          partial.append(p, end);
          break;
        }
        partial.append(p, cr);
        ++lines;
        line_bytes += partial.size();
        benchmark::DoNotOptimize(partial.data());
        partial.clear();
        p = cr + 1;
        if (p == end) {
          after_cr = true;
        } else if (*p == '\n') {
          ++p;
        }
      }
    }
    if (!partial.empty()) ++lines;
    benchmark::DoNotOptimize(lines);
    benchmark::DoNotOptimize(line_bytes);
  }
  SetPerRecord(st, c);
}

// tarnova-host's look at the collection before a sync: the file read in its piece size and
// inspected for line ends and for the marks of a collection.
void BM_Check(benchmark::State& st, const Collection& c) {
  constexpr size_t kPiece = size_t{1} << 18;
  std::vector<char> buffer(kPiece);
  for (auto _ : st) {
    std::unique_ptr<SequentialFile> file = env->posix->OpenForReading(c.path);
    CollectionChecker checker;
    for (size_t got; (got = file->Read(buffer.data(), kPiece)) > 0;) {
      checker.Feed(std::string_view(buffer.data(), got));
    }
    const CollectionCheck check = checker.Finish();
    if (check.refused() || check.layout_lines != c.records) {
      st.SkipWithError("the check did not take the collection as one");
    }
  }
  SetPerRecord(st, c);
}

void BM_Load(benchmark::State& st, const Collection& c) {
  std::unique_ptr<DIDiviCommon> state = RunState(c.path);
  for (auto _ : st) {
    st.PauseTiming();
    state->PcDataSource.reset();
    st.ResumeTiming();
    Load(*state, *env->posix);
  }
  if (state->PcDataSource->rsMain->RecordCount() != c.records) {
    st.SkipWithError("the load did not give one record per line");
  }
  SetPerRecord(st, c);
}

void BM_Walk(benchmark::State& st, const Collection& c) {
  std::unique_ptr<DIDiviCommon> state = RunState(c.path);
  Load(*state, *env->posix);
  Recordset& rs = *state->PcDataSource->rsMain;
  const std::vector<int> columns = TransferColumns(*state, rs);
  for (auto _ : st) {
    // Every walk starts from the load order, as the one walk of a sync run does.
    st.PauseTiming();
    rs.SetFilter("");
    rs.SetSort("");
    st.ResumeTiming();
    benchmark::DoNotOptimize(Walk(rs, columns));
  }
  SetPerRecord(st, c, false);
}

void BM_Commit(benchmark::State& st, const Collection& c) {
  std::unique_ptr<DIDiviCommon> state = RunState(c.path);
  state->Log.Open(*env->posix, (env->folder / "synclog.txt").string());
  for (auto _ : st) {
    st.PauseTiming();
    Load(*state, *env->posix);
    Recordset& rs = *state->PcDataSource->rsMain;
    rs.SetFilter(kLiveRecords);
    rs.SetSort(kKeyOrder);
    st.ResumeTiming();
    CommitPcChanges(*state, kDbName);
  }
  if (!state->PcDataDirty) st.SkipWithError("the commit found no mark to clear");
  state->Log.Close();
  SetPerRecord(st, c, false);
}

// The state of a sync run at its write-back: loaded, walked in key order, committed.
std::unique_ptr<DIDiviCommon> StateBeforeSave(const Collection& c) {
  WriteFile(c.save_path, ReadFile(c.path));
  std::unique_ptr<DIDiviCommon> state = RunState(c.save_path);
  state->Log.Open(*env->posix, (env->folder / "synclog.txt").string());
  Load(*state, *env->posix);
  Recordset& rs = *state->PcDataSource->rsMain;
  Walk(rs, TransferColumns(*state, rs));
  CommitPcChanges(*state, kDbName);
  state->Log.Close();
  return state;
}

void BM_Save(benchmark::State& st, const Collection& c, System* system) {
  std::unique_ptr<DIDiviCommon> state = StateBeforeSave(c);
  const bool edited = c.path == c.edited_path;
  if (state->PcDataSource->rsMain->HasOrigins() != edited) {
    st.SkipWithError("the lines to copy are not the ones expected");
    return;
  }
  const std::string loaded = ReadFile(c.save_path);
  for (auto _ : st) {
    // Every write-back finds the file it loaded, whose lines it copies, already on the disk as
    // a collection is.
    st.PauseTiming();
    WriteFile(c.save_path, loaded);
    if (const int fd = open(c.save_path.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
      fsync(fd);
      close(fd);
    }
    // The file put back is the one the load read, as far as the write-back's check goes.
    state->PcDataSource->stamp = env->posix->StampOf(c.save_path);
    st.ResumeTiming();
    const SaveResult result = save_cdbs(*state, *system);
    if (!result.written) {
      st.SkipWithError(("the write-back failed: " + result.reason).c_str());
      break;
    }
  }
  SetPerRecord(st, c);
}

// Baseline of the save: the bytes the write-back produced, written the same way (a file
// beside the target, closed, then put in its place), in one piece.
void BM_Write(benchmark::State& st, const Collection& c, System* system) {
  if (!save_cdbs(*StateBeforeSave(c), *env->posix).written) {
    st.SkipWithError("the write-back failed");
    return;
  }
  const std::string bytes = ReadFile(c.save_path);
  const std::string temporary = c.save_path + ".tmp";
  for (auto _ : st) {
    std::unique_ptr<WritableFile> file = system->OpenForRewriting(temporary);
    file->Append(bytes);
    file->Close();
    system->MoveIntoPlace(temporary, c.save_path);
  }
  SetPerRecord(st, c);
}

// ---- The whole sync.

// Runs a program to its end; false when it could not be run or failed.
bool RunProgram(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawn(&child, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string CdbOfSync(const Collection& c) { return c.documents + "/Tarnova/TarnovaMain.cdb"; }

// The peak resident set of a whole sync per collection size, measured after the runs: to a
// fresh device, and the next sync, which finds the first one's device file.
std::map<int64_t, uint64_t> sync_peak;
std::map<int64_t, uint64_t> next_sync_peak;

#if defined(TARNOVA_HOST)
// Puts the generated collection in place and removes the device file, the log and the backups
// earlier runs made: every run is the first sync of a fresh device, and none finds five backups
// already, whose oldest it would remove. The copy is made durable here, so that the run timed
// next does not wait for the disk to write it (the floor has no such copy to wait for).
void PrepareSync(const Collection& c) {
  std::filesystem::copy_file(c.path, CdbOfSync(c),
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::remove(c.device);
  std::filesystem::remove(c.documents + "/Tarnova/synclog.txt");
  for (const auto& entry : std::filesystem::directory_iterator(c.documents + "/Tarnova")) {
    if (entry.path().extension() == ".bak") std::filesystem::remove(entry.path());
  }
  const int fd = open(CdbOfSync(c).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

// A sync of a fresh device makes its file; the sync again finds it.
std::vector<std::string> SyncCommand(const Collection& c) {
  return {TARNOVA_HOST,  "sync",      "--quiet",  "--registry", env->registry,
          "--documents", c.documents, "--device", c.device,     "--create-device"};
}

void BM_Sync(benchmark::State& st, const Collection& c) {
  for (auto _ : st) {
    st.PauseTiming();
    PrepareSync(c);
    st.ResumeTiming();
    if (!RunProgram(SyncCommand(c))) {
      st.SkipWithError("tarnova-host sync failed");
      break;
    }
  }
  SetPerRecord(st, c);
}

// The peer does the same job from the same files.
void BM_Peer(benchmark::State& st, const Collection& c) {
  for (auto _ : st) {
    st.PauseTiming();
    PrepareSync(c);
    st.ResumeTiming();
    if (!RunProgram({"/usr/bin/env", "python3", TARNOVA_PEER, CdbOfSync(c), c.device})) {
      st.SkipWithError("the peer script failed");
      break;
    }
  }
  SetPerRecord(st, c);
}
// The peak resident set of one more sync of each collection, through tarnova_peak, so that the
// benchmark's own memory does not count.
// Runs `command` through tarnova_peak; its peak resident set in bytes, nullopt when it failed.
std::optional<uint64_t> PeakOf(std::vector<std::string> command) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::string tool = (self.parent_path() / "tarnova_peak").string();
  const std::string output = (env->folder / "peak.txt").string();
  command.insert(command.begin(), tool);
  std::vector<char*> args;
  for (const std::string& arg : command) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t child = 0;
  int status = 0;
  const bool ran =
      posix_spawn(&child, tool.c_str(), &actions, nullptr, args.data(), environ) == 0 &&
      waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  posix_spawn_file_actions_destroy(&actions);
  if (!ran) return std::nullopt;
  return std::stoull(ReadFile(output));
}

void MeasureSyncPeaks() {
  for (const Collection& c : env->collections) {
    PrepareSync(c);
    if (const auto peak = PeakOf(SyncCommand(c))) sync_peak[c.records] = *peak;
    // The collection with its marks again, beside the device file the sync wrote.
    std::filesystem::copy_file(c.path, CdbOfSync(c),
                               std::filesystem::copy_options::overwrite_existing);
    if (const auto peak = PeakOf(SyncCommand(c))) next_sync_peak[c.records] = *peak;
  }
}
#endif

// The file work a whole sync cannot avoid: read the collection; write a file of its size and one
// of the device file's size, each made durable and moved into place as the sync moves them.
void BM_SyncFloor(benchmark::State& st, const Collection& c) {
  constexpr size_t kChunk = size_t{1} << 16;
  std::vector<char> buffer(kChunk);
  const std::string piece(kChunk, 'x');
  const auto write = [](const std::string& path, uint64_t bytes, std::string_view data) {
    const std::string temporary = path + ".floor.tmp";
    std::unique_ptr<WritableFile> file = env->posix->CreateExclusive(temporary);
    for (uint64_t left = bytes; left > 0;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, data.size()));
      file->Append(data.substr(0, n));
      left -= n;
    }
    file->Close();
    env->posix->MoveIntoPlace(temporary, path);
  };
  const std::string cdb = (env->folder / ("floor-" + std::to_string(c.records) + ".cdb")).string();
  const std::string ipd = (env->folder / ("floor-" + std::to_string(c.records) + ".ipd")).string();
  for (auto _ : st) {
    std::unique_ptr<SequentialFile> file = env->posix->OpenForReading(c.path);
    uint64_t read = 0;
    for (size_t got; (got = file->Read(buffer.data(), kChunk)) > 0;) read += got;
    benchmark::DoNotOptimize(read);
    write(ipd, c.device_bytes, piece);
    write(cdb, c.bytes, piece);
  }
  SetPerRecord(st, c);
}

// ---- The summary.

struct Measured {
  double seconds = 0;  // per iteration, the least over repetitions
};

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& reports) override {
    for (const Run& run : reports) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      auto [it, added] = results_.try_emplace(run.run_name.function_name, Measured{seconds});
      if (!added && seconds < it->second.seconds) it->second.seconds = seconds;
    }
    ConsoleReporter::ReportRuns(reports);
  }

  std::optional<double> Seconds(const std::string& op, int64_t records) const {
    const auto it = results_.find(op + "/" + std::to_string(records));
    if (it == results_.end()) return std::nullopt;
    return it->second.seconds;
  }

 private:
  std::map<std::string, Measured> results_;
};

std::string Verdict(bool met) { return met ? "met" : "MISSED"; }

void PrintRatio(const SummaryReporter& r, const char* what, const char* op, const char* base,
                double target) {
  for (const Collection& c : env->collections) {
    const std::optional<double> a = r.Seconds(op, c.records);
    const std::optional<double> b = r.Seconds(base, c.records);
    if (!a || !b) continue;
    const double ratio = *a / *b;
    std::printf("  %-34s %6lld records: %7.2f ms / %7.2f ms = %5.2fx  (target <= %.1fx: %s)\n",
                what, static_cast<long long>(c.records), *a * 1e3, *b * 1e3, ratio, target,
                Verdict(ratio <= target).c_str());
  }
}

void PrintSummary(const SummaryReporter& r) {
  std::printf(
      "\nSummary (time of one run of each, the least over its repetitions; this machine only)\n");
  for (const Collection& c : env->collections) {
    std::printf("  collection of %lld records: %.2f MB\n", static_cast<long long>(c.records),
                static_cast<double>(c.bytes) / 1e6);
  }
  std::printf("\nThe whole sync to a fresh device\n");
  PrintRatio(r, "sync / durable I/O floor", "Sync", "SyncFloor", 1.5);
  for (const Collection& c : env->collections) {
    const std::optional<double> sync = r.Seconds("Sync", c.records);
    const std::optional<double> peer = r.Seconds("Peer", c.records);
    if (sync && peer) {
      const double speedup = *peer / *sync;
      std::printf("  %-34s %6lld records: %7.2f ms / %7.2f ms = %5.1fx  (target >= 20x: %s)\n",
                  "plain-script peer / sync", static_cast<long long>(c.records), *peer * 1e3,
                  *sync * 1e3, speedup, Verdict(speedup >= 20).c_str());
      // The floor is the file work no sync can avoid, one file after the other: a sync gets
      // below it only by writing both files at once, so this is about the most the ratio above
      // can reach on this machine.
      if (const std::optional<double> floor = r.Seconds("SyncFloor", c.records)) {
        std::printf("  %-34s %6lld records: %7.2f ms / %7.2f ms = %5.1fx  (for reference)\n",
                    "  the same against the floor", static_cast<long long>(c.records), *peer * 1e3,
                    *floor * 1e3, *peer / *floor);
      }
    }
    const auto peak = sync_peak.find(c.records);
    if (peak != sync_peak.end()) {
      const double ratio = static_cast<double>(peak->second) / static_cast<double>(c.bytes);
      std::printf("  %-34s %6lld records: %7.2f MB / %7.2f MB = %5.2fx  (target <= 2.0x: %s)\n",
                  "peak resident set / collection", static_cast<long long>(c.records),
                  static_cast<double>(peak->second) / 1e6, static_cast<double>(c.bytes) / 1e6,
                  ratio, Verdict(ratio <= 2.0).c_str());
    }
    const auto next = next_sync_peak.find(c.records);
    if (next != next_sync_peak.end()) {
      std::printf("  %-34s %6lld records: %7.2f MB / %7.2f MB = %5.2fx  (for reference)\n",
                  "  the same, syncing a device again", static_cast<long long>(c.records),
                  static_cast<double>(next->second) / 1e6, static_cast<double>(c.bytes) / 1e6,
                  static_cast<double>(next->second) / static_cast<double>(c.bytes));
    }
  }
  if (const auto small = r.Seconds("Sync", kSizes[0]), large = r.Seconds("Sync", kSizes[1]);
      small && large) {
    const double per_small = *small / static_cast<double>(kSizes[0]);
    const double per_large = *large / static_cast<double>(kSizes[1]);
    std::printf("  %-34s %lld against %lld: %8.3f us -> %8.3f us = %5.2fx  (target <= 1.2x: %s)\n",
                "cost per record of the sync", static_cast<long long>(kSizes[1]),
                static_cast<long long>(kSizes[0]), per_small * 1e6, per_large * 1e6,
                per_large / per_small, Verdict(per_large / per_small <= 1.2).c_str());
  }

  std::printf("\nAgainst the baselines\n");
  PrintRatio(r, "load / read-and-split", "Load", "ReadSplit", 3.0);
  PrintRatio(r, "save / write (durable)", "Save", "Write", 3.0);
  PrintRatio(r, "save / write (no fsync)", "SaveNoSync", "WriteNoSync", 3.0);
  PrintRatio(r, "save copying lines / write (no fsync)", "SaveCopiedNoSync", "WriteNoSync", 3.0);

  std::printf("\nCost per record, %lld against %lld records (target <= 1.5x)\n",
              static_cast<long long>(kSizes[1]), static_cast<long long>(kSizes[0]));
  struct Row {
    const char* op;
    bool baseline;
  };
  for (const Row& row : {Row{"Load", false}, Row{"Walk", false}, Row{"Commit", false},
                         Row{"Save", false}, Row{"SaveNoSync", false}, Row{"ReadSplit", true},
                         Row{"Write", true}, Row{"WriteNoSync", true}}) {
    const std::optional<double> small = r.Seconds(row.op, kSizes[0]);
    const std::optional<double> large = r.Seconds(row.op, kSizes[1]);
    if (!small || !large) continue;
    const double per_small = *small / static_cast<double>(kSizes[0]);
    const double per_large = *large / static_cast<double>(kSizes[1]);
    const double growth = per_large / per_small;
    std::printf("  %-12s %8.3f us -> %8.3f us = %5.2fx  (%s)\n", row.op, per_small * 1e6,
                per_large * 1e6, growth,
                row.baseline ? "baseline, for reference" : Verdict(growth <= 1.5).c_str());
  }
  std::fflush(stdout);
}

// Peak memory of a load, measured by tarnova_load_memory in a process of its own so that
// nothing the benchmarks allocated counts.
void MeasureMemory(const char* argv0) {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) self = argv0;
  const std::string tool = (self.parent_path() / "tarnova_load_memory").string();
  std::printf("\nPeak memory of a load (target <= 4x the file size)\n");
  std::fflush(stdout);
  for (const Collection& c : env->collections) {
    std::vector<char*> args = {const_cast<char*>(tool.c_str()), const_cast<char*>(c.path.c_str()),
                               nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, tool.c_str(), nullptr, nullptr, args.data(), environ) != 0) {
      std::printf("  cannot run %s\n", tool.c_str());
      return;
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::printf("  %s failed on %s\n", tool.c_str(), c.path.c_str());
    }
  }
}

void RegisterAll() {
  for (const Collection& c : env->collections) {
    const std::string n = "/" + std::to_string(c.records);
    // This machine's speed wanders from minute to minute (other work, memory and cache taken
    // back), and a ratio of two runs made at different moments would show it: each benchmark
    // is judged by the least of several runs, which the wandering only ever makes slower.
    constexpr int kRepetitions = 3;
    const auto add = [](const std::string& name, auto fn) {
      return benchmark::RegisterBenchmark(name.c_str(), fn)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Repetitions(kRepetitions);
    };
#if defined(TARNOVA_HOST)
    // A whole sync and its floor go through the disk too, whose speed wanders the most.
    constexpr int kDiskRepetitions = 5;
    add("SyncFloor" + n, [&c](benchmark::State& st) {
      BM_SyncFloor(st, c);
    })->Repetitions(kDiskRepetitions);
    add("Sync" + n, [&c](benchmark::State& st) { BM_Sync(st, c); })->Repetitions(kDiskRepetitions);
    // The peer takes seconds: only the larger collection, where the ratio is judged.
    if (c.records == kSizes[1]) add("Peer" + n, [&c](benchmark::State& st) { BM_Peer(st, c); });
#endif
    add("ReadSplit" + n, [&c](benchmark::State& st) { BM_ReadSplit(st, c); });
    add("Check" + n, [&c](benchmark::State& st) { BM_Check(st, c); });
    add("Load" + n, [&c](benchmark::State& st) { BM_Load(st, c); });
    add("Walk" + n, [&c](benchmark::State& st) { BM_Walk(st, c); });
    add("Commit" + n, [&c](benchmark::State& st) { BM_Commit(st, c); });
    add("Write" + n, [&c](benchmark::State& st) { BM_Write(st, c, env->posix.get()); });
    add("Save" + n, [&c](benchmark::State& st) { BM_Save(st, c, env->posix.get()); });
    add("WriteNoSync" + n, [&c](benchmark::State& st) { BM_Write(st, c, env->no_sync.get()); });
    add("SaveNoSync" + n, [&c](benchmark::State& st) { BM_Save(st, c, env->no_sync.get()); });
    add("SaveCopiedNoSync" + n, [&c](benchmark::State& st) {
      Collection edited = c;
      edited.path = c.edited_path;
      BM_Save(st, edited, env->no_sync.get());
    });
  }
}

}  // namespace
}  // namespace tarnova::bench

int main(int argc, char** argv) {
  using namespace tarnova::bench;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  std::optional<tarnova::ScratchFolder> scratch;
  try {
    scratch.emplace("tarnova-bench");
  } catch (const std::runtime_error& failure) {
    std::fprintf(stderr, "tarnova_bench: %s\n", failure.what());
    return 1;
  }
  Environment environment;
  environment.folder = scratch->path();
  environment.posix = tarnova::NewPosixSystem(tarnova::PosixSystemOptions{});
  environment.no_sync = std::make_unique<NoSyncSystem>(environment.posix.get());
  for (int64_t records : kSizes) {
    Collection c;
    c.records = records;
    c.path = (environment.folder / ("collection-" + std::to_string(records) + ".cdb")).string();
    c.save_path = (environment.folder / ("saved-" + std::to_string(records) + ".cdb")).string();
    const std::string text = tarnova::tools::GenerateCollection(records, kSeed);
    WriteFile(c.path, text);
    c.edited_path = (environment.folder / ("edited-" + std::to_string(records) + ".cdb")).string();
    std::string edited;
    for (size_t at = 0; at < text.size();) {
      const size_t end = text.find("\r\n", at);
      const std::string_view line = std::string_view(text).substr(at, end - at);
      edited.append(line).append(line.starts_with('#') ? "" : ",\"more\"").append("\r\n");
      at = end + 2;
    }
    WriteFile(c.edited_path, edited);
    c.bytes = text.size();
    c.documents = (environment.folder / ("documents-" + std::to_string(records))).string();
    c.device = (environment.folder / ("device-" + std::to_string(records) + ".ipd")).string();
    std::filesystem::create_directories(c.documents + "/Tarnova");
    environment.collections.push_back(c);
  }
  environment.registry = (environment.folder / "registry.reg").string();
  WriteFile(environment.registry,
            "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Ostrowickware\\Tarnova]\r\n"
            "\"install_type\"=\"BB\"\r\n");
  env = &environment;
#if defined(TARNOVA_HOST)
  // One sync first, for the size of the device file it writes.
  for (Collection& c : environment.collections) {
    PrepareSync(c);
    if (!RunProgram(SyncCommand(c))) {
      std::fprintf(stderr, "tarnova_bench: tarnova-host sync failed on %s\n", c.path.c_str());
      return 1;
    }
    c.device_bytes = std::filesystem::file_size(c.device);
  }
#endif

  RegisterAll();
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
#if defined(TARNOVA_HOST)
  MeasureSyncPeaks();
#endif
  PrintSummary(reporter);
  MeasureMemory(argv[0]);
  benchmark::Shutdown();
  return 0;
}
