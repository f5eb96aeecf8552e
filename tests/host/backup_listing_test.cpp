#include "host/backup_listing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarnova {
namespace {

// A run as "STAMP DEVICE-BACKUP COLLECTION-BACKUP", each backup by its stamp's letter and
// number ("A.1"), "-" for none; stamps A < B < C.
std::vector<std::string> Runs(const std::vector<std::string>& device,
                              const std::vector<std::string>& collection) {
  const std::string stamp[] = {"20270101-100000", "20270101-110000", "20270101-120000"};
  const auto named = [&](const std::string& file, const std::vector<std::string>& backups) {
    std::vector<std::string> paths;
    for (const std::string& b : backups) {
      paths.push_back("/d/" + file + "." + stamp[b[0] - 'A'] + b.substr(1) + ".bak");
    }
    return paths;
  };
  const auto short_name = [&](const std::optional<std::string>& path, const std::string& file) {
    if (!path) return std::string("-");
    const std::string rest = path->substr(3 + file.size() + 1);
    const char letter = static_cast<char>('A' + (rest[10] - '0'));
    return std::string(1, letter) + rest.substr(15, rest.size() - 15 - 4);
  };
  std::vector<std::string> out;
  for (const BackupRun& run :
       PairBackupRuns("/d/h.ipd", named("h.ipd", device), "/d/c.cdb", named("c.cdb", collection))) {
    const char letter = static_cast<char>('A' + (run.stamp[10] - '0'));
    out.push_back(std::string(1, letter) + " " + short_name(run.device, "h.ipd") + " " +
                  short_name(run.collection, "c.cdb"));
  }
  return out;
}

TEST(BackupListingTest, BackupsOfOneStampArePairedNewestFirst) {
  struct Case {
    const char* what;
    std::vector<std::string> device, collection;  // oldest first
    std::vector<std::string> runs;                // newest first
  };
  const Case cases[] = {
      {"every run replaced both", {"A.1", "B.2"}, {"A.1", "B.2"}, {"B B.2 B.2", "A A.1 A.1"}},
      {"a run replaced the device alone",
       {"A.1", "B.2", "C.3"},
       {"A.1", "C.3"},
       {"C C.3 C.3", "B B.2 -", "A A.1 A.1"}},
      {"a run replaced the collection alone, last",
       {"A.1"},
       {"A.1", "B.2"},
       {"B - B.2", "A A.1 A.1"}},
      // The numbers order the runs: a clock set back does not reorder them.
      {"the clock set back", {"C.1", "A.2"}, {"C.1", "A.2"}, {"A A.2 A.2", "C C.1 C.1"}},
      {"two runs in one second", {"A.1", "A.2"}, {"A.1", "A.2"}, {"A A.2 A.2", "A A.1 A.1"}},
      // Two runs of one stamp (a time zone changed between them), each of one file: not a pair.
      {"one file each in one second", {"B.2", "A.3"}, {"A.1"}, {"A A.3 -", "B B.2 -", "A - A.1"}},
      {"one number, two stamps", {"A.1"}, {"B.1"}, {"B - B.1", "A A.1 -"}},
      {"the earlier form of name", {"B", "A.1"}, {"B", "A.1"}, {"A A.1 A.1", "B B -", "B - B"}},
      {"none", {}, {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Runs(c.device, c.collection), c.runs) << c.what;
  }
}

TEST(BackupListingTest, WhenNamesARunByNumberOrTime) {
  const std::vector<BackupRun> runs = {{"20270102-093000", "d2", "c2"},
                                       {"20270101-120000", "d1", std::nullopt},
                                       {"20270101-120000", "d0", "c0"}};
  struct Case {
    std::string when;
    std::optional<size_t> index;
    std::string problem;  // a part of it
  };
  const Case cases[] = {
      {"", 0, ""},
      {"1", 0, ""},
      {"3", 2, ""},
      {"4", std::nullopt, "lists 3, 1 the newest"},
      {"0", std::nullopt, "there is no backup 0"},
      {"20270102-093000", 0, ""},
      {"2027-01-02 09:30:00", 0, ""},
      {"20270101-120000", std::nullopt, "2 runs made backups at 20270101-120000"},
      {"20270101-120001", std::nullopt, "no backups were made at"},
      {"yesterday", std::nullopt, "names no backup"},
      {"99999999999", std::nullopt, "names no backup"},
  };
  for (const Case& c : cases) {
    std::string problem;
    EXPECT_EQ(SelectRun(runs, c.when, &problem), c.index) << c.when;
    EXPECT_NE(problem.find(c.problem), std::string::npos) << c.when << ": " << problem;
    EXPECT_EQ(problem.empty(), c.index.has_value()) << c.when;
  }
  std::string problem;
  EXPECT_EQ(SelectRun({}, "", &problem), std::nullopt);
  EXPECT_NE(problem.find("no backups to restore"), std::string::npos);
}

}  // namespace
}  // namespace tarnova
