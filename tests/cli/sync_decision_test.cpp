// What a sync decided and why, as tarnova-host says it: the counts the decision compared, in the
// summary and in --json, and each check as the run makes it with --verbose.
#include <nlohmann/json.hpp>

#include "host_fixture.h"

namespace tarnova::cli {
namespace {

using ::testing::Not;

// Parses standard output as the one JSON line that --json promises. Any other number of lines is
// recorded as a failure but does not end the test. With no output at all, "null" is parsed, so the
// caller gets a null value and failed expectations instead of a parse exception.
nlohmann::json Json(const HostRun& run) {
  const std::vector<std::string> lines = Lines(run.out);
  EXPECT_EQ(lines.size(), 1u) << run.out;
  return nlohmann::json::parse(lines.empty() ? "null" : lines[0]);
}

// The lines of standard error that say a check of the decision, without their prefix.
std::vector<std::string> Checks(const std::string& err) {
  std::vector<std::string> checks;
  const std::string prefix = "tarnova-host: decision: ";
  for (const std::string& line : Lines(err)) {
    // Searching backwards from position 0 can match at the start of the line alone, so this tests
    // for a prefix. What is kept is in the order of printing, which lets a caller compare the
    // whole list, order included.
    if (line.rfind(prefix, 0) == 0) checks.push_back(line.substr(prefix.size()));
  }
  return checks;
}

// The collection with the line of the book whose REC_ID is `id` taken out, as by an editor.
std::string Without(const std::string& collection, const std::string& id) {
  std::string kept;
  for (const std::string& line : Lines(collection, "\r\n")) {
    // The comma ends the id, so taking out "2" leaves a line beginning "20," alone. Empty lines
    // are dropped, and the split removed the line ends, so "\r\n" is put back after each kept
    // line.
    if (line.empty() || line.rfind(id + ",", 0) == 0) continue;
    kept += line + "\r\n";
  }
  return kept;
}

using SyncDecisionTest = CliTest;

TEST_F(SyncDecisionTest, AHandheldHoldingMoreBooksIsNamedAndRebuildMakesThemMatch) {
  ASSERT_EQ(Sync().status, 0);
  // The first sync left 3 books on both sides and no marks. Taking a line out makes it 3 on the
  // handheld against 2 here, with nothing marked deleted to tell the sync of it.
  WriteBytes(cdb_, Without(ReadBytes(cdb_), "2"));
  const std::string collection = ReadBytes(cdb_), device = ReadBytes(device_);

  const HostRun run = Sync({"--json"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("tarnova-host: nothing to sync: no book is marked changed or "
                                 "deleted, and the handheld holds no fewer books than the "
                                 "collection\n"));
  EXPECT_THAT(run.err, HasSubstr("tarnova-host:   the handheld holds 3 books and the collection "
                                 "2: books taken out of the collection by hand, not marked "
                                 "deleted, stay on the handheld; sync with --rebuild to make "
                                 "them match\n"));
  EXPECT_THAT(Checks(run.err), IsEmpty());  // only with --verbose
  const nlohmann::json json = Json(run);
  EXPECT_EQ(json["outcome"], "nothing to sync");
  EXPECT_EQ(json["device_records"], 3);
  EXPECT_EQ(json["collection_records"], 2);
  EXPECT_EQ(ReadBytes(cdb_), collection);
  // Neither file may be touched by a run that finds nothing to sync, even though the two now
  // differ.
  EXPECT_EQ(ReadBytes(device_), device);

  // The rebuild passes over the comparison and sends the 2 books left, which replace the 3 on the
  // handheld. With 2 against 2 the next run has no surplus to explain, so the hint about --rebuild
  // must be gone.
  EXPECT_THAT(Sync({"--rebuild"}).err, HasSubstr("synced 2 records (forced by --rebuild)"));
  const HostRun after = Sync({"--json"});
  EXPECT_THAT(after.err, HasSubstr("nothing to sync: the handheld is up to date\n"));
  EXPECT_THAT(after.err, Not(HasSubstr("--rebuild")));
  EXPECT_EQ(Json(after)["device_records"], 2);
  EXPECT_EQ(Json(after)["collection_records"], 2);
}

TEST_F(SyncDecisionTest, TheCountsAreGivenAsFarAsTheRunGotToThem) {
  const struct {
    const char* label;
    std::function<void(SyncDecisionTest&)> arrange;
    // The expected counts are JSON values rather than integers so that nullptr can stand for null,
    // a count the run did not get to. A 0 there would claim that something had been counted.
    nlohmann::json device, collection;
  } kCases[] = {
      {"skipped before the load",
       [](SyncDecisionTest& t) {
         // The key holds no install_type, so the run is skipped before it has loaded either side,
         // and both counts stay null.
         WriteBytes(t.registry_,
                    "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Ostrowickware\\Tarnova]\n");
       },
       nullptr, nullptr},
      {"no Tarnova database on the handheld",
       [](SyncDecisionTest& t) {
         // The device file can be read but its one database has another name. The handheld
         // therefore has no count, while the 4 books of the collection, the one marked deleted
         // included, are still counted.
         IpdFile file;
         file.databases.push_back({"Address Book", {}});
         WriteBytes(t.device_, SerializeIpd(file));
       },
       nullptr, 4},
      {"a sync", [](SyncDecisionTest& t) { WriteBytes(t.device_, DeviceWithRecords(1)); }, 1, 4},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    StartAfresh();
    c.arrange(*this);
    const nlohmann::json json = Json(Sync({"--json"}));
    EXPECT_EQ(json["device_records"], c.device);
    EXPECT_EQ(json["collection_records"], c.collection);
  }
}

TEST_F(SyncDecisionTest, VerboseSaysEachCheckAsTheRunMakesIt) {
  // Kept apart because it is one long line of the decision, and the initializer below would
  // otherwise read it as several checks if a comma slipped in.
  const std::string fewer =
      "the handheld holds fewer books than the collection, so the sync "
      "sends the collection";
  const struct {
    const char* label;
    std::function<void(SyncDecisionTest&)> arrange;
    // The complete list for the case, in order. The decision stops at the first reason to send: an
    // empty handheld gives one line, fewer books give three, and the marks are looked at when
    // neither count has settled it.
    std::vector<std::string> checks;
    const char* summary;
  } kCases[] = {
      {"an empty handheld",
       [](SyncDecisionTest&) {},
       {"the handheld holds no books, so the sync sends the collection"},
       "synced 3 records"},
      {"a handheld with fewer books",
       [](SyncDecisionTest& t) { WriteBytes(t.device_, DeviceWithRecords(1)); },
       {"the handheld holds 1 book",
        "the collection holds 4 books, those marked deleted included: more than the handheld",
        fewer},
       "synced 3 records"},
      {"marked books",
       [](SyncDecisionTest& t) {
         t.Sync();
         std::string collection = ReadBytes(t.cdb_);
         // The match starts at "\r\n", so skipping 4 characters, "\r\n2,", lands on the 6 of
         // "0x0000". The new value has the same length, and book 2 now counts as marked while both
         // sides still hold 3 books.
         collection.replace(collection.find("\r\n2,0x0000,") + 4, 6, "0x0004");
         WriteBytes(t.cdb_, collection);
       },
       {"the handheld holds 3 books",
        "the collection holds 3 books, those marked deleted included: no more than the handheld",
        "1 book in the collection is marked changed or deleted",
        "books are marked, so the sync sends the collection"},
       "synced 3 records"},
      {"nothing to sync",
       [](SyncDecisionTest& t) { t.Sync(); },
       {"the handheld holds 3 books",
        "the collection holds 3 books, those marked deleted included: no more than the handheld",
        "no book in the collection is marked changed or deleted"},
       "nothing to sync"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    StartAfresh();
    c.arrange(*this);
    const HostRun run = Sync({"--verbose"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Checks(run.err), c.checks);
    // Said as the run goes, before its end.
    const size_t summary = run.err.find("tarnova-host: " + std::string(c.summary));
    ASSERT_NE(summary, std::string::npos) << run.err;
    // The search from the end finds the last decision line. If that one stands before the summary,
    // the earlier ones do too.
    EXPECT_LT(run.err.rfind("tarnova-host: decision: "), summary);
  }
}

}  // namespace
}  // namespace tarnova::cli
