#include "sync_table.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string_view>

#include "collection_generator.h"

extern char** environ;

namespace tarnova::bench {
namespace {

namespace fs = std::filesystem;

// Each size's sync and floor are run this many times, one after the other: the machine's speed
// wanders from second to second, and interleaving lets both see the same wandering.
constexpr int kRounds = 31;
// The peer takes up to seconds a run, and is only shown for reference.
constexpr int kPeerRounds = 3;

// What each size must meet: the sync's time within this multiple of the floor's.
const std::map<int64_t, double> kSyncTargets = {{30, 2.0}, {1000, 1.5}, {4096, 1.3}, {32767, 1.2}};
// The peak resident set of a sync within this multiple of the collection's size.
const std::map<int64_t, double> kPeakTargets = {{32767, 1.5}};

struct Case {
  int64_t records = 0;
  std::string collection;  // as generated; never rewritten
  uint64_t bytes = 0;
  fs::path documents;  // holds Tarnova/TarnovaMain.cdb
  std::string device;  // the device file the sync writes
  uint64_t device_bytes = 0;
  fs::path Folder() const { return documents / "Tarnova"; }
  std::string Cdb() const { return (Folder() / "TarnovaMain.cdb").string(); }
};

struct Figures {
  double sync = 0, floor = 0;          // seconds, medians
  double sync_cpu = 0, floor_cpu = 0;  // seconds of processor time, user and system, medians
  std::optional<double> peer;
  std::optional<uint64_t> peak, next_peak;  // bytes
};

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// "32,767", as the table writes sizes.
std::string Grouped(int64_t value) {
  std::string digits = std::to_string(value), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Runs a program to its end, its standard output to `output` when one is given; false when it
// could not be run or failed.
bool RunProgram(const std::vector<std::string>& argv, const std::string& output = {}) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!output.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  }
  pid_t child = 0;
  int status = 0;
  const bool ran = posix_spawn(&child, args[0], &actions, nullptr, args.data(), environ) == 0 &&
                   waitpid(child, &status, 0) == child && WIFEXITED(status) &&
                   WEXITSTATUS(status) == 0;
  posix_spawn_file_actions_destroy(&actions);
  return ran;
}

// Hands everything the earlier runs left unwritten to the disk, so that the run timed next does
// not wait for it.
void SettleDisk(const fs::path& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  syncfs(fd);
  close(fd);
}

// Every sync is the first of a fresh device: the collection as generated, no device file, no
// log, and no backups of earlier runs (five of which would make it remove the oldest).
void PrepareSync(const Case& c) {
  fs::copy_file(c.collection, c.Cdb(), fs::copy_options::overwrite_existing);
  fs::remove(c.device);
  fs::remove(c.Folder() / "synclog.txt");
  for (const auto& entry : fs::directory_iterator(c.Folder())) {
    if (entry.path().extension() == ".bak") fs::remove(entry.path());
  }
  SettleDisk(c.Folder());
}

std::vector<std::string> SyncCommand(const SyncTableSetup& setup, const Case& c) {
  return {setup.host,    "sync",      "--quiet",  "--registry", setup.registry,
          "--documents", c.documents, "--device", c.device,     "--create-device"};
}

// Processor time, user and system, of this process and of the children it has waited for.
double CpuSeconds() {
  double seconds = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage usage{};
    getrusage(who, &usage);
    for (const timeval& t : {usage.ru_utime, usage.ru_stime}) {
      seconds += static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    }
  }
  return seconds;
}

struct Sample {
  double wall = 0, cpu = 0;  // seconds
};

// The time `run` took, on the clock and of the processor; nullopt when it failed.
template <typename Run>
std::optional<Sample> Timed(Run&& run) {
  const double cpu = CpuSeconds();
  const Clock::time_point start = Clock::now();
  if (!run()) return std::nullopt;
  return Sample{std::chrono::duration<double>(Clock::now() - start).count(), CpuSeconds() - cpu};
}

bool SyncOnce(const SyncTableSetup& setup, const Case& c) {
  return RunProgram(SyncCommand(setup, c));
}

// Writes `bytes` bytes to a new file beside `path`, makes it durable, puts it in place of `path`
// and makes the rename durable with an fsync of the folder.
bool WriteDurably(const fs::path& path, uint64_t bytes, std::string_view piece) {
  const std::string temporary = path.string() + ".tmp";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (uint64_t left = bytes; ok && left > 0;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, piece.size()));
    const ssize_t wrote = write(fd, piece.data(), n);
    ok = wrote > 0;
    if (ok) left -= static_cast<uint64_t>(wrote);
  }
  ok = ok && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && std::rename(temporary.c_str(), path.c_str()) == 0;
  const int folder = open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ok = ok && folder >= 0 && fsync(folder) == 0;
  if (folder >= 0) close(folder);
  return ok;
}

// The file work no sync can avoid, in one process: read the collection; write a file of the
// device file's size beside it and one of the collection's size beside the collection.
bool FloorOnce(const Case& c) {
  static const std::string piece(size_t{1} << 16, 'x');
  std::vector<char> buffer(piece.size());
  const int fd = open(c.collection.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  uint64_t read_bytes = 0;
  for (ssize_t got; (got = read(fd, buffer.data(), buffer.size())) > 0;) {
    read_bytes += static_cast<uint64_t>(got);
  }
  close(fd);
  return read_bytes == c.bytes && WriteDurably(c.device + ".floor", c.device_bytes, piece) &&
         WriteDurably(c.Folder() / "floor.cdb", c.bytes, piece);
}

// The floor's files as a fresh sync finds the sync's: the collection's in place, no device.
void PrepareFloor(const Case& c) {
  fs::remove(c.device + ".floor");
  SettleDisk(c.Folder());
}

// The peak resident set of a sync, through tarnova_peak, so that this process's own memory
// does not count; nullopt when it failed.
std::optional<uint64_t> PeakOf(const SyncTableSetup& setup, const Case& c) {
  std::vector<std::string> command = SyncCommand(setup, c);
  command.insert(command.begin(), setup.peak_tool);
  const std::string output = (setup.folder / "peak.txt").string();
  if (!RunProgram(command, output)) return std::nullopt;
  std::ifstream in(output);
  uint64_t bytes = 0;
  if (!(in >> bytes)) return std::nullopt;
  return bytes;
}

std::optional<Case> MakeCase(const SyncTableSetup& setup, int64_t records) {
  Case c;
  c.records = records;
  const std::string n = std::to_string(records);
  c.collection = (setup.folder / ("sync-collection-" + n + ".cdb")).string();
  const std::string text = tools::GenerateCollection(records, setup.seed);
  std::ofstream(c.collection, std::ios::binary) << text;
  c.bytes = text.size();
  c.documents = setup.folder / ("sync-documents-" + n);
  c.device = (setup.folder / ("sync-device-" + n + ".ipd")).string();
  fs::create_directories(c.Folder());
  // One sync first, for the size of the device file it writes.
  PrepareSync(c);
  if (fs::file_size(c.collection) != c.bytes || !SyncOnce(setup, c)) return std::nullopt;
  c.device_bytes = fs::file_size(c.device);
  return c;
}

std::optional<Figures> Measure(const SyncTableSetup& setup, const Case& c) {
  std::vector<double> syncs, floors, sync_cpus, floor_cpus, peers;
  for (int round = 0; round < kRounds; ++round) {
    PrepareSync(c);
    const std::optional<Sample> sync = Timed([&] { return SyncOnce(setup, c); });
    PrepareFloor(c);
    const std::optional<Sample> floor = Timed([&] { return FloorOnce(c); });
    if (!sync || !floor) {
      std::fprintf(stderr, "tarnova_bench: the %s of %s records failed\n", sync ? "floor" : "sync",
                   Grouped(c.records).c_str());
      return std::nullopt;
    }
    syncs.push_back(sync->wall);
    floors.push_back(floor->wall);
    sync_cpus.push_back(sync->cpu);
    floor_cpus.push_back(floor->cpu);
  }
  Figures figures;
  figures.sync = Median(syncs);
  figures.floor = Median(floors);
  figures.sync_cpu = Median(sync_cpus);
  figures.floor_cpu = Median(floor_cpus);
  for (int round = 0; !setup.peer.empty() && round < kPeerRounds; ++round) {
    PrepareSync(c);
    const std::vector<std::string> peer = {"/usr/bin/env", "python3", setup.peer, c.Cdb(),
                                           c.device};
    if (const std::optional<Sample> sample = Timed([&] { return RunProgram(peer); })) {
      peers.push_back(sample->wall);
    }
  }
  if (!peers.empty()) figures.peer = Median(peers);
  PrepareSync(c);
  figures.peak = PeakOf(setup, c);
  // The collection with its marks again, beside the device file that sync wrote.
  fs::copy_file(c.collection, c.Cdb(), fs::copy_options::overwrite_existing);
  figures.next_peak = PeakOf(setup, c);
  return figures;
}

std::string Verdict(const std::map<int64_t, double>& targets, int64_t records, double ratio) {
  const auto target = targets.find(records);
  if (target == targets.end()) return "-";
  char text[64];
  std::snprintf(text, sizeof text, "<= %.1fx: %s", target->second,
                ratio <= target->second ? "met" : "MISSED");
  return text;
}

double Ms(double seconds) { return seconds * 1e3; }
double Mb(uint64_t bytes) { return static_cast<double>(bytes) / 1e6; }

void PrintTables(const std::vector<Case>& cases, const std::vector<Figures>& figures) {
  std::printf(
      "\nThe whole sync to a fresh device against the floor (read the collection; write a file\n"
      "of the device's size and one of the collection's, each through a temporary with fsync,\n"
      "rename and an fsync of its folder); medians of %d runs each, A and B interleaved, on this\n"
      "machine only\n\n| records | sync | floor | sync/floor | target |\n|---|---|---|---|---|\n",
      kRounds);
  for (size_t i = 0; i < cases.size(); ++i) {
    const double ratio = figures[i].sync / figures[i].floor;
    std::printf("| %s | %.2f ms | %.2f ms | %.2f | %s |\n", Grouped(cases[i].records).c_str(),
                Ms(figures[i].sync), Ms(figures[i].floor), ratio,
                Verdict(kSyncTargets, cases[i].records, ratio).c_str());
  }
  std::printf(
      "\nProcessor time of the same runs (user and system, medians), for reference: the\n"
      "disk's wait is not in it\n\n| records | sync | floor | sync/floor |\n|---|---|---|---|\n");
  for (size_t i = 0; i < cases.size(); ++i) {
    std::printf("| %s | %.2f ms | %.2f ms | %.2f |\n", Grouped(cases[i].records).c_str(),
                Ms(figures[i].sync_cpu), Ms(figures[i].floor_cpu),
                figures[i].sync_cpu / figures[i].floor_cpu);
  }
  std::printf(
      "\nThe plain-script peer, for reference (median of %d runs)\n\n"
      "| records | peer | peer/sync | peer/floor |\n|---|---|---|---|\n",
      kPeerRounds);
  for (size_t i = 0; i < cases.size(); ++i) {
    if (!figures[i].peer) continue;
    const double peer = *figures[i].peer;
    std::printf("| %s | %.1f ms | %.1f | %.1f |\n", Grouped(cases[i].records).c_str(), Ms(peer),
                peer / figures[i].sync, peer / figures[i].floor);
  }
  std::printf(
      "\nPeak resident set of a sync (to a fresh device; again, to the device it wrote)\n\n"
      "| records | collection | peak | peak/collection | target | again | again/collection |"
      "\n|---|---|---|---|---|---|---|\n");
  for (size_t i = 0; i < cases.size(); ++i) {
    if (!figures[i].peak || !figures[i].next_peak) continue;
    const double bytes = static_cast<double>(cases[i].bytes);
    const double ratio = static_cast<double>(*figures[i].peak) / bytes;
    std::printf("| %s | %.3f MB | %.2f MB | %.2f | %s | %.2f MB | %.2f |\n",
                Grouped(cases[i].records).c_str(), Mb(cases[i].bytes), Mb(*figures[i].peak), ratio,
                Verdict(kPeakTargets, cases[i].records, ratio).c_str(), Mb(*figures[i].next_peak),
                static_cast<double>(*figures[i].next_peak) / bytes);
  }
  std::fflush(stdout);
}

}  // namespace

bool RunSyncTable(const SyncTableSetup& setup) {
  std::vector<Case> cases;
  std::vector<Figures> figures;
  for (int64_t records : setup.sizes) {
    std::fprintf(stderr, "tarnova_bench: timing the sync of %s records\n",
                 Grouped(records).c_str());
    std::optional<Case> c = MakeCase(setup, records);
    if (!c) {
      std::fprintf(stderr, "tarnova_bench: tarnova-host sync failed on %s records\n",
                   Grouped(records).c_str());
      return false;
    }
    std::optional<Figures> measured = Measure(setup, *c);
    if (!measured) return false;
    cases.push_back(std::move(*c));
    figures.push_back(*measured);
  }
  PrintTables(cases, figures);
  return true;
}

}  // namespace tarnova::bench
