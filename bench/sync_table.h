// The whole sync as a user runs it (`tarnova-host sync` of a collection to a fresh device),
// timed against the least file work a sync must do in one process, and printed as a table with
// the targets per size; beside it, for reference, the floor as a program of its own (with and
// without a log), a sync with nothing to write back and the plain-script peer, and the peak
// resident set of a sync against the collection's size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tarnova::bench {

struct SyncTableSetup {
  std::string host;              // tarnova-host
  std::string peer;              // the peer script, run with python3; empty: no peer
  std::string peak_tool;         // tarnova_peak
  std::string floor_tool;        // tarnova_floor
  std::string registry;          // the registry file the syncs read
  std::filesystem::path folder;  // a scratch folder the runs may fill
  std::vector<int64_t> sizes;    // collection sizes, in records
  uint64_t seed = 0;             // the generator's seed
};

// Runs every size (A = the sync, B = the floor, interleaved, each timed by its median) and
// prints the tables to stdout. False, with the reason on stderr, when a sync or the floor failed.
bool RunSyncTable(const SyncTableSetup& setup);

}  // namespace tarnova::bench
