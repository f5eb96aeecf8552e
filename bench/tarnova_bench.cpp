// A sync run, timed on generated collections: first the whole of `tarnova-host sync` to a fresh
// device against the file work it cannot avoid, from 1 to 32,767 books (sync_table.h); then the
// PC side step by step on the larger collections: the load, the transfer's walk, the commit and
// the write-back, each beside a baseline that does only the file work (reading and splitting
// into lines, writing the same bytes). After the runs a summary gives the ratios to the
// baselines and how the cost per record grows with the collection, and tarnova_load_memory
// measures the peak memory of a load. --sync-only runs the whole sync's table alone.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include "sync_table.h"

namespace tarnova::bench {
namespace {

// The whole sync's sizes; the step-by-step benchmarks take fewer, to keep the run to minutes.
constexpr int64_t kSyncSizes[] = {1, 30, 1000, 4096, 10000, 32767};
constexpr int64_t kSizes[] = {1000, 4096, 32767};
// The cost per record is compared between these two.
constexpr int64_t kGrowthFrom = 4096, kGrowthTo = 32767;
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
  std::printf("\nAgainst the baselines\n");
  PrintRatio(r, "load / read-and-split", "Load", "ReadSplit", 3.0);
  PrintRatio(r, "save / write (durable)", "Save", "Write", 3.0);
  PrintRatio(r, "save / write (no fsync)", "SaveNoSync", "WriteNoSync", 3.0);
  PrintRatio(r, "save copying lines / write (no fsync)", "SaveCopiedNoSync", "WriteNoSync", 3.0);

  std::printf("\nCost per record, %lld against %lld records (target <= 1.5x)\n",
              static_cast<long long>(kGrowthTo), static_cast<long long>(kGrowthFrom));
  struct Row {
    const char* op;
    bool baseline;
  };
  for (const Row& row : {Row{"Load", false}, Row{"Walk", false}, Row{"Commit", false},
                         Row{"Save", false}, Row{"SaveNoSync", false}, Row{"ReadSplit", true},
                         Row{"Write", true}, Row{"WriteNoSync", true}}) {
    const std::optional<double> small = r.Seconds(row.op, kGrowthFrom);
    const std::optional<double> large = r.Seconds(row.op, kGrowthTo);
    if (!small || !large) continue;
    const double per_small = *small / static_cast<double>(kGrowthFrom);
    const double per_large = *large / static_cast<double>(kGrowthTo);
    const double growth = per_large / per_small;
    std::printf("  %-12s %8.3f us -> %8.3f us = %5.2fx  (%s)\n", row.op, per_small * 1e6,
                per_large * 1e6, growth,
                row.baseline ? "baseline, for reference" : Verdict(growth <= 1.5).c_str());
  }
  std::fflush(stdout);
}

// This program's own file, beside which its helper programs are built.
std::filesystem::path SelfPath(const char* argv0) {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path(argv0) : self;
}

// Removes `flag` from the arguments; whether it was there.
bool TakeFlag(int& argc, char** argv, std::string_view flag) {
  const auto end = std::remove(argv + 1, argv + argc, flag);
  const bool found = end != argv + argc;
  argc = static_cast<int>(end - argv);
  return found;
}

// Peak memory of a load, measured by tarnova_load_memory in a process of its own so that
// nothing the benchmarks allocated counts.
void MeasureMemory(const char* argv0) {
  const std::string tool = (SelfPath(argv0).parent_path() / "tarnova_load_memory").string();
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
  const bool sync_only = TakeFlag(argc, argv, "--sync-only");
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
    environment.collections.push_back(c);
  }
  environment.registry = (environment.folder / "registry.reg").string();
  WriteFile(environment.registry,
            "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Ostrowickware\\Tarnova]\r\n"
            "\"install_type\"=\"BB\"\r\n");
  env = &environment;
#if defined(TARNOVA_HOST)
  const std::filesystem::path self = SelfPath(argv[0]);
  SyncTableSetup table{TARNOVA_HOST,
                       TARNOVA_PEER,
                       (self.parent_path() / "tarnova_peak").string(),
                       (self.parent_path() / "tarnova_floor").string(),
                       environment.registry,
                       environment.folder,
                       std::vector<int64_t>(std::begin(kSyncSizes), std::end(kSyncSizes)),
                       kSeed};
  if (!RunSyncTable(table)) return 1;
#endif
  if (!sync_only) {
    RegisterAll();
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintSummary(reporter);
    MeasureMemory(argv[0]);
  }
  benchmark::Shutdown();
  return 0;
}
