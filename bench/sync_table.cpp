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
#include <functional>
#include <map>
#include <optional>
#include <string_view>

#include "collection_generator.h"
#include "floor_work.h"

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
  std::string unmarked;  // the same books, none of them marked: a sync has nothing to write back
  fs::path documents;    // holds Tarnova/TarnovaMain.cdb
  std::string device;    // the device file the sync writes
  uint64_t device_bytes = 0;
  uint64_t log_bytes = 0;  // the sync log's
  fs::path Folder() const { return documents / "Tarnova"; }
  std::string Cdb() const { return (Folder() / "TarnovaMain.cdb").string(); }
};

struct Figures {
  double sync = 0, floor = 0;          // seconds, medians
  double sync_cpu = 0, floor_cpu = 0;  // seconds of processor time, user and system, medians
  // For reference, seconds, medians: the floor as a program, without and with a log; a sync of
  // the unmarked collection.
  double floor_program = 0, floor_program_log = 0, sync_unmarked = 0;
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

// Every sync is the first of a fresh device: the collection as generated (or unmarked), no
// device file, no log, and no backups of earlier runs (five of which would make it remove the
// oldest).
void PrepareSync(const Case& c, const std::string& collection) {
  fs::copy_file(collection, c.Cdb(), fs::copy_options::overwrite_existing);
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

// The file work no sync can avoid, in one process: read the collection; write a file of the
// device file's size beside it and one of the collection's size beside the collection.
bool FloorOnce(const Case& c) {
  return ReadThrough(c.collection) == c.bytes &&
         WriteDurably(c.device + ".floor", c.device_bytes) &&
         WriteDurably(c.Folder() / "floor.cdb", c.bytes);
}

// The same as a program of its own, with the log a sync leaves when `with_log`.
bool FloorProgramOnce(const SyncTableSetup& setup, const Case& c, bool with_log) {
  std::vector<std::string> command = {setup.floor_tool, c.collection, c.device + ".floor",
                                      std::to_string(c.device_bytes),
                                      (c.Folder() / "floor.cdb").string()};
  if (with_log) {
    command.push_back((c.Folder() / "floor-log.txt").string());
    command.push_back(std::to_string(c.log_bytes));
  }
  return RunProgram(command);
}

// The floor's files as a fresh sync finds the sync's: the collection's in place, no device.
void PrepareFloor(const Case& c) {
  fs::remove(c.device + ".floor");
  fs::remove(c.Folder() / "floor-log.txt");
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

// The collection with every record line's mark made 0x0000: nothing for a sync to delete or
// clear, so that it writes the device file and its log and leaves the collection as it is.
std::string Unmarked(std::string_view text) {
  std::string out(text);
  for (size_t start = 0; start < out.size();) {
    size_t end = out.find("\r\n", start);
    if (end == std::string::npos) end = out.size();
    const size_t comma = out.find(',', start);
    if (out[start] != '#' && comma < end && end - comma > 7 &&
        out.compare(comma + 1, 2, "0x") == 0) {
      out.replace(comma + 1, 6, "0x0000");
    }
    start = end + 2;
  }
  return out;
}

std::optional<Case> MakeCase(const SyncTableSetup& setup, int64_t records) {
  Case c;
  c.records = records;
  const std::string n = std::to_string(records);
  c.collection = (setup.folder / ("sync-collection-" + n + ".cdb")).string();
  const std::string text = tools::GenerateCollection(records, setup.seed);
  std::ofstream(c.collection, std::ios::binary) << text;
  c.bytes = text.size();
  c.unmarked = (setup.folder / ("sync-unmarked-" + n + ".cdb")).string();
  std::ofstream(c.unmarked, std::ios::binary) << Unmarked(text);
  c.documents = setup.folder / ("sync-documents-" + n);
  c.device = (setup.folder / ("sync-device-" + n + ".ipd")).string();
  fs::create_directories(c.Folder());
  // One sync first, for the sizes of the device file and of the log it writes.
  PrepareSync(c, c.collection);
  if (fs::file_size(c.collection) != c.bytes || !SyncOnce(setup, c)) return std::nullopt;
  c.device_bytes = fs::file_size(c.device);
  c.log_bytes = fs::file_size(c.Folder() / "synclog.txt");
  return c;
}

std::optional<Figures> Measure(const SyncTableSetup& setup, const Case& c) {
  // What is timed in each round, one after the other, and its wall and processor times.
  struct Contender {
    const char* name;
    std::function<void()> prepare;
    std::function<bool()> run;
    std::vector<double> walls, cpus;
  };
  std::vector<Contender> contenders;
  contenders.push_back(
      {"sync", [&] { PrepareSync(c, c.collection); }, [&] { return SyncOnce(setup, c); }, {}, {}});
  contenders.push_back({"floor", [&] { PrepareFloor(c); }, [&] { return FloorOnce(c); }, {}, {}});
  contenders.push_back({"floor program",
                        [&] { PrepareFloor(c); },
                        [&] { return FloorProgramOnce(setup, c, false); },
                        {},
                        {}});
  contenders.push_back({"floor program with its log",
                        [&] { PrepareFloor(c); },
                        [&] { return FloorProgramOnce(setup, c, true); },
                        {},
                        {}});
  contenders.push_back({"sync of the unmarked collection",
                        [&] { PrepareSync(c, c.unmarked); },
                        [&] { return SyncOnce(setup, c); },
                        {},
                        {}});
  for (int round = 0; round < kRounds; ++round) {
    for (Contender& contender : contenders) {
      contender.prepare();
      const std::optional<Sample> sample = Timed(contender.run);
      if (!sample) {
        std::fprintf(stderr, "tarnova_bench: the %s of %s records failed\n", contender.name,
                     Grouped(c.records).c_str());
        return std::nullopt;
      }
      contender.walls.push_back(sample->wall);
      contender.cpus.push_back(sample->cpu);
    }
  }
  Figures figures;
  figures.sync = Median(contenders[0].walls);
  figures.floor = Median(contenders[1].walls);
  figures.sync_cpu = Median(contenders[0].cpus);
  figures.floor_cpu = Median(contenders[1].cpus);
  figures.floor_program = Median(contenders[2].walls);
  figures.floor_program_log = Median(contenders[3].walls);
  figures.sync_unmarked = Median(contenders[4].walls);
  std::vector<double> peers;
  for (int round = 0; !setup.peer.empty() && round < kPeerRounds; ++round) {
    PrepareSync(c, c.collection);
    const std::vector<std::string> peer = {"/usr/bin/env", "python3", setup.peer, c.Cdb(),
                                           c.device};
    if (const std::optional<Sample> sample = Timed([&] { return RunProgram(peer); })) {
      peers.push_back(sample->wall);
    }
  }
  if (!peers.empty()) figures.peer = Median(peers);
  PrepareSync(c, c.collection);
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
      "\nWhat a sync run as a program of its own cannot do without, for reference (medians of\n"
      "the same rounds): the floor's work as a program (its start and exit added), the same\n"
      "leaving a log of the sync log's size made durable, and a sync of the same books with no\n"
      "marks (nothing to delete or clear: it writes the device file and its log, not the\n"
      "collection), each against the floor\n\n"
      "| records | floor program | with its log | sync, nothing to write back | sync |\n"
      "|---|---|---|---|---|\n");
  for (size_t i = 0; i < cases.size(); ++i) {
    const Figures& f = figures[i];
    std::printf("| %s | %.2f ms = %.2fx | %.2f ms = %.2fx | %.2f ms = %.2fx | %.2fx |\n",
                Grouped(cases[i].records).c_str(), Ms(f.floor_program), f.floor_program / f.floor,
                Ms(f.floor_program_log), f.floor_program_log / f.floor, Ms(f.sync_unmarked),
                f.sync_unmarked / f.floor, f.sync / f.floor);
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
