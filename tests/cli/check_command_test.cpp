// tarnova-host check, run as a user runs it: what a sync would do and why, each finding about the
// collection and the device file, the exit status, and that it writes nothing.

#include <nlohmann/json.hpp>

#include <map>

#include "host_fixture.h"

namespace tarnova::cli {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::Not;

// The files of a scratch folder, with their content: a check must leave them all as they were.
std::map<std::string, std::string> FilesUnder(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    files[entry.path().string()] = entry.is_regular_file() ? ReadBytes(entry.path().string()) : "";
  }
  return files;
}

// A record line of the collection with `fields` as its 28 quoted fields, the rest empty.
std::string RecordLine(const std::string& id, const std::string& status,
                       std::vector<std::string> fields) {
  fields.resize(28);
  std::string line = id + "," + status + ",\"";
  for (size_t i = 0; i < fields.size(); ++i) line += (i == 0 ? "" : "\",\"") + fields[i];
  return line + "\"\r\n";
}

// `line` ended with a line feed alone, as a tool that knows no CR LF writes it.
std::string LfEnded(const std::string& line) { return line.substr(0, line.size() - 2) + "\n"; }

class CheckTest : public CliTest {
 public:
  // The check of the scratch folder's files, with `extra` arguments; what it wrote is compared
  // with what was there before.
  HostRun Check(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"check",    "--registry", registry_, "--documents",
                                     documents_, "--device",   device_};
    args.insert(args.end(), extra.begin(), extra.end());
    const std::map<std::string, std::string> before = FilesUnder(dir_);
    HostRun run = Host(args);
    EXPECT_EQ(FilesUnder(dir_), before) << "the check changed the scratch folder";
    return run;
  }
  nlohmann::json CheckJson() {
    const HostRun run = Check({"--json"});
    EXPECT_TRUE(nlohmann::json::accept(run.out)) << run.out;
    nlohmann::json json = nlohmann::json::parse(run.out, nullptr, false);
    EXPECT_EQ(json.value("exit_status", -1), run.status);
    return json;
  }
  std::string Collection() const { return ReadBytes(kFixtures + "/host/TarnovaMain.cdb"); }
  // The fixture's header and `records` after it.
  std::string CollectionWith(const std::string& records) const {
    const std::string companion = Collection();
    return companion.substr(0, companion.find("\r\n2,0x0000") + 2) + records;
  }
};

// Each verdict a sync can come to, its exit status and what the check says of it.
TEST_F(CheckTest, SaysWhetherASyncWouldRunSkipOrFail) {
  struct Case {
    const char* label;
    std::function<void(CheckTest&)> arrange;
    int status;
    std::string verdict;  // of --json
    std::string says;     // the text's last line begins with it
  };
  const std::string big(70000, 'd');
  const Case cases[] = {
      {"a handheld to fill", [](CheckTest& t) { WriteBytes(t.device_, DeviceWithRecords(0)); }, 0,
       "sync", "a sync would run and send 3 records to the handheld"},
      {"a handheld up to date", [](CheckTest& t) { ASSERT_EQ(t.Sync().status, 0); }, 0,
       "nothing to sync", "a sync would find nothing to sync"},
      {"install_type not BB",
       [](CheckTest& t) {
         WriteBytes(t.registry_,
                    "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Ostrowickware"
                    "\\Tarnova]\r\n\"install_type\"=\"PC\"\r\n");
         WriteBytes(t.device_, DeviceWithRecords(0));
       },
       3, "skip", "a sync would be skipped: install_type is \"PC\", not \"BB\""},
      {"no collection",
       [](CheckTest& t) {
         fs::remove(t.cdb_);
         WriteBytes(t.device_, DeviceWithRecords(0));
       },
       3, "skip", "a sync would be skipped: no collection at "},
      // The run would make the data folder; the check makes nothing.
      {"no data folder",
       [](CheckTest& t) {
         fs::remove_all(t.data_);
         WriteBytes(t.device_, DeviceWithRecords(0));
       },
       3, "skip", "a sync would be skipped: no collection at "},
      {"no Tarnova database", [](CheckTest& t) { WriteBytes(t.device_, SerializeIpd(IpdFile{})); },
       3, "skip", "a sync would be skipped: the handheld "},
      {"no device file", [](CheckTest&) {}, 1, "fail", "a sync would fail: the device file "},
      {"a device file cut short",
       [](CheckTest& t) {
         const std::string device = DeviceWithRecords(3);
         WriteBytes(t.device_, device.substr(0, device.size() - 2));
       },
       1, "fail", "a sync would fail: "},
      {"lines ended by LF alone",
       [](CheckTest& t) {
         std::string cdb = t.Collection();
         for (size_t at; (at = cdb.find("\r\n")) != std::string::npos;) cdb.erase(at, 1);
         WriteBytes(t.cdb_, cdb);
         WriteBytes(t.device_, DeviceWithRecords(0));
       },
       1, "fail", "a sync would fail: the collection "},
      {"a value too large for the handheld",
       [&big](CheckTest& t) {
         WriteBytes(t.cdb_, t.CollectionWith(RecordLine("7", "0x0004", {"k7", "t", big})));
         WriteBytes(t.device_, DeviceWithRecords(0));
       },
       1, "fail", "a sync would fail: line 30 of the collection: REC_ID 7, key \"k7\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    StartAfresh();
    c.arrange(*this);
    const HostRun run = Check();
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines.back(), StartsWith(c.says));
    const nlohmann::json json = CheckJson();
    EXPECT_EQ(json.value("verdict", ""), c.verdict);
    EXPECT_EQ(json.value("reason", "") == "", c.status == 0);
  }
}

// Each finding about a collection: what it is, on which line, and how much it weighs.
TEST_F(CheckTest, NamesEachProblemOfTheCollectionByLine) {
  struct Case {
    const char* label;
    std::string cdb;
    std::string kind;
    int line;  // 0: none
    std::string severity;
    std::string says;
    size_t of_the_kind = 1;  // findings of that kind
  };
  const std::string fine = RecordLine("8", "0x0000", {"k8", "t8"});
  std::vector<std::string> last_set(28);
  last_set[27] = "x";
  const std::string unclosed = RecordLine("8", "0x0000", last_set);
  const std::string big(65535, 'n');
  const Case cases[] = {
      {"too few fields", CollectionWith(fine + "9,0x0000,\"k9\",\"t9\"\r\n"), "layout", 31,
       "warning", "line 31: 2 quoted fields, where a record line has 28"},
      {"a status of another shape", CollectionWith(fine + RecordLine("9", "new", {"k9"})), "layout",
       31, "warning", "the status \"new\" is not 0x and four hexadecimal digits"},
      {"no comma", CollectionWith(fine + "no comma at all\r\n"), "layout", 31, "warning",
       "no comma after the record identifier"},
      {"an unclosed last field", CollectionWith(unclosed.substr(0, unclosed.size() - 3) + "\r\n"),
       "layout", 30, "warning", "the last field is not closed by a quotation mark"},
      {"a REC_ID twice",
       CollectionWith(fine + RecordLine("5", "0x0000", {"a"}) +
                      RecordLine("8         ", "0x0004", {"b"})),
       "duplicate_rec_id", 30, "warning", "REC_ID 8 is held by lines 30, 32"},
      // A note's 65,535 bytes and its zero byte are one byte too many, a title's 65,534 just
      // fit, and a record marked deleted is not sent at all.
      {"a value too large",
       CollectionWith(RecordLine("6", "0x0000", {"k6", "", "", "", "", "", "", "", "", "", big}) +
                      RecordLine("5", "0x0000", {"k5", big.substr(1)}) +
                      RecordLine("3", "0x0002", {"k3", big})),
       "field_too_large", 30, "problem",
       "REC_ID 6, key \"k6\": Note would be sent as 65,536 bytes, where a handheld field holds at "
       "most 65,535"},
      {"a byte-order mark", "\xEF\xBB\xBF" + Collection(), "byte_order_mark", 0, "note",
       "begins with a UTF-8 byte-order mark"},
      {"a record count out of step", CollectionWith(fine), "header", 0, "note",
       "#RECCNT: 4 disagrees with the 1 record lines"},
      {"lines ended by LF alone", Collection() + LfEnded(RecordLine("9", "0x0004", {"k"})) + fine,
       "line_ends", 0, "problem", "has line 34 ending with a line feed (LF) alone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    StartAfresh();
    WriteBytes(cdb_, c.cdb);
    WriteBytes(device_, DeviceWithRecords(0));
    EXPECT_THAT(Lines(Check().out),
                Contains(AllOf(StartsWith(c.severity + ": collection: "), HasSubstr(c.says))));
    const nlohmann::json json = CheckJson();
    const nlohmann::json findings = json.value("findings", nlohmann::json::array());
    const auto found = std::find_if(findings.begin(), findings.end(),
                                    [&c](const auto& f) { return f.value("kind", "") == c.kind; });
    ASSERT_NE(found, findings.end()) << json.dump();
    EXPECT_EQ(std::count_if(findings.begin(), findings.end(),
                            [&c](const auto& f) { return f.value("kind", "") == c.kind; }),
              c.of_the_kind);
    EXPECT_EQ(found->value("line", 0), c.line);
    EXPECT_EQ(found->value("severity", ""), c.severity);
    // A problem is what a sync stops at: it fails; else the findings do not stop it.
    EXPECT_EQ(json.value("exit_status", -1), c.severity == "problem" ? 1 : 0) << json.dump();
  }
}

TEST_F(CheckTest, TheCompanionsCollectionHasNothingToReport) {
  WriteBytes(device_, DeviceWithRecords(0));
  const nlohmann::json json = CheckJson();
  EXPECT_EQ(json.value("findings", nlohmann::json()), nlohmann::json::array());
  EXPECT_EQ(json.value("record_lines", 0), 4);
  EXPECT_EQ(json.value("live_records", 0), 3);
  EXPECT_EQ(json.value("databases", nlohmann::json()),
            nlohmann::json::parse(R"([{"name":"Tarnova","records":0}])"));
}

// A value too large for the handheld where the handheld is up to date fails no sync yet.
TEST_F(CheckTest, AValueTooLargeFailsOnlyASyncThatSendsIt) {
  ASSERT_EQ(Sync().status, 0);
  // Edited without its mark, the record is not sent until something else is.
  std::string cdb = ReadBytes(cdb_);
  const size_t title = cdb.find("\"Beta\"");
  ASSERT_NE(title, std::string::npos);
  cdb.replace(title + 1, 4, std::string(70000, 't'));
  WriteBytes(cdb_, cdb);
  const auto line = std::count(cdb.begin(), cdb.begin() + static_cast<ptrdiff_t>(title), '\n') + 1;
  const HostRun run = Check();
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_THAT(run.out, HasSubstr("warning: collection: line " + std::to_string(line) +
                                 ": REC_ID 2, key \"B\": Title would be sent as 70,001 bytes"));
  EXPECT_THAT(run.out, HasSubstr("a sync that sends the records"));
  EXPECT_THAT(Lines(run.out).back(), StartsWith("a sync would find nothing to sync"));
}

TEST_F(CheckTest, ACommandLineItCannotUseIsAUsageError) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"check", "--registry", registry_},
        std::vector<std::string>{"check", "--device", device_, "--devcie", device_}}) {
    const HostRun run = Host(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_THAT(run.out, Not(HasSubstr("a sync would")));
  }
}

// A sync refused at a fault the check lists whole says how to run the check, with its own
// options; the check named does list the fault.
TEST_F(CheckTest, ASyncRefusedAtAFaultOfTheCollectionSaysToRunTheCheck) {
  struct Case {
    const char* label;
    std::string cdb;
    int sync_status;
    std::string sync_says;
  };
  const Case cases[] = {
      {"lines ended by LF alone",
       Collection() + LfEnded(RecordLine("9", "0x0004", {"k"})) + RecordLine("10", "0x0004", {"k"}),
       2, "has line 34 ending with a line feed (LF) alone"},
      {"a value too large",
       CollectionWith(RecordLine("6", "0x0004", {"k6", "", std::string(70000, 'd')})), 1,
       "it is line 30 of the collection, REC_ID 6, key \"k6\": its Desc is 70,000 bytes long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    StartAfresh();
    WriteBytes(cdb_, c.cdb);
    WriteBytes(device_, DeviceWithRecords(2));
    const HostRun sync =
        Host({"sync", "--registry", registry_, "--documents", documents_, "--device", device_});
    EXPECT_EQ(sync.status, c.sync_status) << sync.err;
    EXPECT_THAT(sync.err, HasSubstr(c.sync_says));
    const std::string hint = "Run tarnova-host check --registry " + registry_ + " --documents " +
                             documents_ + " --device " + device_ + " to see every problem";
    EXPECT_THAT(sync.err, HasSubstr(hint));
    EXPECT_EQ(ReadBytes(device_), DeviceWithRecords(2));
    const HostRun check = Check();
    EXPECT_EQ(check.status, 1);
    EXPECT_THAT(check.out, HasSubstr("problem: collection: "));
  }
}

}  // namespace
}  // namespace tarnova::cli
