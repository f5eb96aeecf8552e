// tarnova-host run as a user runs it: each test lays out a documents folder, a registry file
// and a device in a scratch folder, runs the program and reads back what it left.
#include <cstdio>

#include "host_fixture.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <map>
#include <optional>

#include "collection_generator.h"
#include "support/cdb_text.h"

namespace tarnova::cli {
namespace {

using ::testing::Not;

// The device field data of a PC value: its bytes and a zero byte.
std::string Data(const std::string& text) { return text + '\0'; }

// The fixture's collection holds three live records and one deleted. This test follows one run
// through the places it leaves traces in: stderr, the device file, the rewritten collection, the
// log, the call trace and the boxes file. A change in the transfer order or in the field layout
// shows up here first.
TEST_F(CliTest, FullSyncToAFreshDevice) {
  const HostRun run = Sync();
  // ASSERT where later lines depend on the result, EXPECT elsewhere: a failed run stops here and
  // prints its stderr, instead of failing again at each file it did not write.
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("synced"));

  // The device: one database, the three live records in key order, 32 fields each.
  const std::optional<IpdFile> device = ReadIpdFile(HostFiles(), device_);
  ASSERT_TRUE(device);
  ASSERT_EQ(device->databases.size(), 1u);
  EXPECT_EQ(device->databases[0].name, "Tarnova");
  const std::vector<IpdRecord>& records = device->databases[0].records;
  ASSERT_EQ(records.size(), 3u);
  const char* keys[] = {"A", "B", "C"};
  for (size_t r = 0; r < records.size(); ++r) {
    SCOPED_TRACE(keys[r]);
    // Handles and unique ids both count from 1 on a device that held nothing, so the record at
    // index 0 has handle 1.
    EXPECT_EQ(records[r].handle, r + 1);
    EXPECT_EQ(records[r].unique_id, r + 1);
    EXPECT_EQ(records[r].db_version, 0);
    const std::vector<IpdFieldView> fields = records[r].Fields();
    ASSERT_EQ(fields.size(), 32u);
    // Each field's type equals its position, which is what lets the checks below index the vector
    // by field number.
    for (size_t f = 0; f < fields.size(); ++f) EXPECT_EQ(fields[f].type, f);
    // An empty value is still sent as one zero byte, so the field is present with size 1 and not
    // left out.
    EXPECT_EQ(fields[0].data, Data(""));
    EXPECT_EQ(fields[1].data, Data(keys[r]));
  }
  // Record A field by field: device field k holds field-map row k - 1.
  const std::vector<IpdFieldView> a = records[0].Fields();
  // Pairs of device field and text. The line break inside field 3 must arrive as CR LF, and the
  // quotes of field 2 without the doubling a CSV-like file needs. Fields 6, 8 and 13 show that
  // columns with no value arrive as empty texts.
  const std::vector<std::pair<size_t, std::string>> expected = {{2, "A \"Good\" Read"},
                                                                {3, "Line one\r\nLine two"},
                                                                {4, "Ann"},
                                                                {5, "Cid"},
                                                                {6, ""},
                                                                {7, "Cat"},
                                                                {15, "12.50"},
                                                                {16, "20"},
                                                                {19, "1999"},
                                                                {20, "1998"},
                                                                {26, "9780"},
                                                                {27, "QA76"},
                                                                {30, "250"},
                                                                {31, "Fine"},
                                                                {8, ""},
                                                                {13, ""}};
  for (const auto& [field, text] : expected) EXPECT_EQ(a[field].data, Data(text)) << field;
  // Field 13 is empty in record A and filled in record C, so a value that slipped into a
  // neighbouring field or record would be noticed.
  EXPECT_EQ(records[2].Fields()[13].data, Data("Note"));
  EXPECT_EQ(records[2].Fields()[2].data, Data("Gamma, with a comma"));

  // The CDB file as rewritten, and the log's account of it.
  EXPECT_EQ(ReadBytes(cdb_), ReadBytes(kFixtures + "/host/TarnovaMain.synced.cdb"));
  // The three counts differ on purpose: 3 records are sent, 1 deleted line leaves the PC file, and
  // only 2 lines have a status to clear. A full transfer therefore also sends a record whose
  // status was already clear.
  const std::string log = Log();
  EXPECT_THAT(log, HasSubstr("\r\nDevice record count = 0\r\n"));
  EXPECT_THAT(log, HasSubstr("\r\n     Found 3 records\r\n     Transfer complete\r\n"
                             "     Deleted 1 records from PC: TarnovaMain\r\n"
                             "     Cleared status in 2 records on PC: TarnovaMain\r\n"));
  // Only the start of the line is compared, since what follows the bracket differs from run to
  // run.
  EXPECT_THAT(LastLogLine(), StartsWith("Finished data transfer ( "));
  EXPECT_THAT(log,
              StartsWith("DLL Path = " + fs::path(TARNOVA_HOST).parent_path().string() + "\r\n"));

  // Every host call was traced; no box was shown.
  const std::vector<std::string> trace = Lines(ReadBytes(trace_));
  EXPECT_THAT(trace, ::testing::Contains(R"({"call": "SetProgress", "args": [102, 3, 1]})"));
  EXPECT_THAT(
      trace,
      ::testing::Contains(
          R"j({"call": "SetProgressText", "args": [201, "Transferring TarnovaMain (3)"]})j"));
  // The trace writes field data as hexadecimal: key "A" with its zero byte is 41 00, hence "4100".
  EXPECT_THAT(trace, ::testing::Contains(R"({"call": "SetData", "args": ["4100"]})"));
  // Contains would accept a single call, so the calls are counted: one CompleteRecord for each of
  // 3 records, and 3 x 32 = 96 NewField calls.
  EXPECT_EQ(std::count(trace.begin(), trace.end(), R"({"call": "CompleteRecord", "args": []})"), 3);
  EXPECT_EQ(std::count(trace.begin(), trace.end(), R"({"call": "NewField", "args": []})"), 96);
  EXPECT_THAT(Boxes(), IsEmpty());

  // The device reads back as a listing too.
  const HostRun listing = Host({"device", device_});
  EXPECT_EQ(listing.status, 0);
  EXPECT_THAT(listing.out, HasSubstr("Database 0 \"Tarnova\": 3 records\n"));
  // The listing prints control bytes as escapes. The backslashes are doubled here because the
  // output holds a literal backslash and letter, including the final \0 of the field data.
  EXPECT_THAT(listing.out, HasSubstr("      3  \"Line one\\r\\nLine two\\0\"\n"));
}

// A collection saved by an editor as UTF-8 and edited by hand: the header is read after the
// byte-order mark and the mark is written again; each line keeps what the books on the
// handheld cannot hold, only its status field cleared; the deleted book's line is gone.
TEST_F(CliTest, AHandEditedCollectionKeepsItsMarkAndItsLines) {
  using testing::CdbLine;
  const std::string mark = "\xEF\xBB\xBF";
  // The record count is a parameter because the sync rewrites it: 5 before the run, 4 after the
  // deleted line has gone. The other header lines must come back unchanged.
  const auto header = [](int records) {
    return "#TARNOVA PLUS COLLECTION\r\n#RECCNT: " + std::to_string(records) +
           "\r\n#SYNCMODE: MERGE\r\n#FLDCNT: 28\r\n" + testing::FieldDescriptions(1, 28);
  };
  // The second of the author parts is empty. The handheld gets "Terry" and then an empty field, so
  // an empty part keeps its place and the next name does not move up.
  const std::string omens =
      CdbLine("1", "0x0004", "Good Omens", "Good Omens", "Terry~~Gaiman, Neil~");
  // Four names, where the handheld has three author columns, Auth0 to Auth2. The fourth name can
  // survive only if the line is kept from the file and not rebuilt from the device record.
  const std::string dune = CdbLine("2", "0x0000", "Dune", "Dune", "Frank Herbert~A~B~C~");
  // Status 0x0002 marks a deleted book, which is neither sent nor written back.
  const std::string gone = CdbLine("3", "0x0002", "Gone", "Gone", "X~~Y~");
  std::string emma = CdbLine("4", "0x0008", "Emma", "Emma", "Austen~");
  // The line ends in two empty quoted fields, ,"","" which is six characters, so exactly those are
  // replaced. Their new texts must come through the sync in the PC file.
  emma.replace(emma.size() - 6, 6, ",\"reserved\",\"text\"");  // the last two fields
  // This line has four fields instead of the full set. It must be sent all the same and come back
  // without being padded to full length.
  const std::string short_line = "5,0x0000,\"Short\",\"Fewer fields\"";
  WriteBytes(cdb_, mark + header(5) + omens + "\r\n" + dune + "\r\n" + gone + "\r\n" + emma +
                       "\r\n" + short_line + "\r\n");

  const HostRun run = Sync();
  ASSERT_EQ(run.status, 0) << run.err;
  // The status is the second field, so the six characters after the first comma are overwritten:
  // 1,0x0004,... becomes 1,0x0000,... The line is taken by value, which leaves the original for
  // building other expectations.
  const auto cleared = [](std::string line) {
    return line.replace(line.find(',') + 1, 6, "0x0000");
  };
  // Lines come back in key order, Dune, Emma, Good Omens, Short, and not in the order they were
  // written above. The short line needs no clearing because its status was 0x0000 from the start.
  const std::string synced = mark + header(4) + cleared(dune) + "\r\n" + cleared(emma) + "\r\n" +
                             cleared(omens) + "\r\n" + short_line + "\r\n";
  EXPECT_EQ(ReadBytes(cdb_), synced);
  EXPECT_THAT(Log(), HasSubstr("\r\n     Found 4 records\r\n"));

  // The handheld gets what the loader read, and no book made of the mark.
  const std::optional<IpdFile> device = ReadIpdFile(HostFiles(), device_);
  ASSERT_TRUE(device);
  const std::vector<IpdRecord>& books = device->databases[0].records;
  ASSERT_EQ(books.size(), 4u);
  const char* keys[] = {"Dune", "Emma", "Good Omens", "Short"};
  // The index of a record on the device follows the same key order as the lines of the rewritten
  // file.
  for (size_t r = 0; r < books.size(); ++r) EXPECT_EQ(books[r].Fields()[1].data, Data(keys[r]));
  EXPECT_EQ(books[2].Fields()[4].data, Data("Terry"));
  EXPECT_EQ(books[2].Fields()[5].data, Data(""));

  // Nothing is left to change in it.
  const HostRun again = Sync();
  // With every status cleared, a second run must find no change and leave the same bytes. A
  // rewrite that altered the mark or a line each time would fail here.
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_THAT(again.err, HasSubstr("nothing to sync"));
  EXPECT_EQ(ReadBytes(cdb_), synced);
}

TEST_F(CliTest, ASecondRunHasNothingToSync) {
  ASSERT_EQ(Sync().status, 0);
  const std::string device = ReadBytes(device_);
  const std::string cdb = ReadBytes(cdb_);
  // The write time is kept besides the bytes: a run that wrote the same content again would pass
  // the byte comparison but change the time.
  const fs::file_time_type written = fs::last_write_time(device_);
  const HostRun run = Sync();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("nothing to sync"));
  // The run ends at the count of modified records, so this is the last thing logged and no
  // transfer lines follow it.
  EXPECT_EQ(LastLogLine(), "PC modified count (TarnovaMain) = 0");
  EXPECT_EQ(ReadBytes(device_), device);
  EXPECT_EQ(fs::last_write_time(device_), written);
  EXPECT_EQ(ReadBytes(cdb_), cdb);
}

// A skip exits with 3 and its summary names what the run found.
TEST_F(CliTest, EachSkipLeavesDeviceAndPcFileAlone) {
  struct Case {
    const char* label;
    // replaces the registry file when not empty; "-" removes it and runs without --registry,
    // so that the default location, which may be absent, is read
    std::string registry;
    bool remove_cdb;
    std::vector<std::string> windows;  // extra arguments
    std::string device_fixture;        // the device to start from, else none
    // The last line of the sync log. It stays empty for the case without a PC file, whose line
    // holds the scratch path and is put together in the loop.
    std::string last_line;
    std::string box;     // a JSON box line expected, else none
    std::string reason;  // in the summary, after "skipped: "; "@" stands for the scratch folder
  };
  // The key line ends with a newline so that a case can append values to it, or append nothing to
  // get a key without install_type.
  const std::string key = "[HKEY_CURRENT_USER\\Software\\Ostrowickware\\Tarnova]\n";
  // The text in brackets tells the install type cases apart: "bb" is a value that was read and
  // differs from "BB" only in case, empty means the key exists without the value, and "na" means
  // there is no key or no registry file at all.
  const Case cases[] = {
      {"install type bb",
       "REGEDIT4\n" + key + "\"install_type\"=\"bb\"\n",
       false,
       {},
       "",
       "Install type (bb) not Blackberry, skipping sync.",
       "",
       "install_type is \"bb\", not \"BB\" (REG_SZ of "
       "HKEY_CURRENT_USER\\Software\\Ostrowickware\\Tarnova in @/registry.reg)"},
      {"install type missing",
       "REGEDIT4\n" + key,
       false,
       {},
       "",
       "Install type () not Blackberry, skipping sync.",
       "",
       "install_type is not \"BB\": the key HKEY_CURRENT_USER\\Software\\Ostrowickware\\Tarnova "
       "in @/registry.reg has no install_type value"},
      {"no product key",
       "REGEDIT4\n",
       false,
       {},
       "",
       "Install type (na) not Blackberry, skipping sync.",
       "",
       "install_type is not \"BB\": @/registry.reg has no key "
       "HKEY_CURRENT_USER\\Software\\Ostrowickware\\Tarnova"},
      {"no registry file at the default location",
       "-",
       false,
       {},
       "",
       "Install type (na) not Blackberry, skipping sync.",
       "",
       "install_type is not \"BB\": there is no registry file @/config/tarnova-host/registry.reg"},
      {"no PC file",
       "",
       true,
       {},
       "",
       "",
       "",
       "no collection at @/Documents/Tarnova/TarnovaMain.cdb (the folder comes from the documents "
       "folder, from --documents)"},
      {"companion running",
       "",
       false,
       {"--window", "Editor", "--window", "Tarnova Plus"},
       "",
       "PC companion running, data file locked, cannot sync",
       R"({"title": "Tarnova Database Locked", "text": "Database already open. Please close the Tarnova PC companion software and try again", "icon": "none"})",
       "the PC companion is running (a window titled \"Tarnova Plus\" is open); close it and "
       "sync again"},
      {"no device database",
       "",
       false,
       {},
       "no_tarnova.ipd",
       "Could not find device database, skipping sync. Make sure that the Blackberry "
       "application has been installed.",
       "",
       "the handheld @/device.ipd has no Tarnova database; install the application on the "
       "handheld first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Earlier cases remove or replace files, so every case begins from a newly laid out folder.
    StartAfresh();
    std::vector<std::string> args = SyncArgs(c.windows);
    if (c.registry == "-") {
      fs::remove(registry_);
      // The arguments begin with the command, then --registry and its path. Erasing positions 1
      // and 2 drops that pair and keeps the command and all that follows.
      args.erase(args.begin() + 1, args.begin() + 3);
    } else if (!c.registry.empty()) {
      WriteBytes(registry_, c.registry);
    }
    if (c.remove_cdb) fs::remove(cdb_);
    if (!c.device_fixture.empty()) fs::copy_file(kFixtures + "/ipd/" + c.device_fixture, device_);
    const std::string device = ReadBytes(device_);
    const std::string cdb = ReadBytes(cdb_);

    // The default registry location is looked up below XDG_CONFIG_HOME. Pointing it into the
    // scratch folder keeps the test from reading the configuration of the user who runs it.
    const HostRun run = Host(args, {{"XDG_CONFIG_HOME", dir_ + "/config"}});
    EXPECT_EQ(run.status, 3) << run.err;
    std::string reason = c.reason;
    // Each pass replaces the first "@" left, until none remains. This relies on the scratch path
    // itself holding no "@", or the search would find it again.
    for (size_t at; (at = reason.find('@')) != std::string::npos;) reason.replace(at, 1, dir_);
    EXPECT_THAT(run.err, HasSubstr("tarnova-host: skipped: " + reason + "\n")) << run.err;
    EXPECT_THAT(run.err, HasSubstr("tarnova-host:   sync log: " + data_ + "/synclog.txt\n"));
    const std::string last_line =
        c.remove_cdb ? "Could not find " + cdb_ + " PC database, skipping sync." : c.last_line;
    EXPECT_EQ(LastLogLine(), last_line);
    // Existence is checked apart from the bytes: a skipped run must not create a device file where
    // there was none, nor remove the one it was given.
    EXPECT_EQ(fs::exists(device_), !c.device_fixture.empty());
    EXPECT_EQ(ReadBytes(device_), device);
    EXPECT_EQ(ReadBytes(cdb_), cdb);
    // The whole list is compared, so a case without a box also fails when an unexpected one is
    // shown, and a case with one fails when it is shown twice.
    EXPECT_EQ(Boxes(),
              c.box.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.box});
    if (!c.box.empty()) {
      // A box goes to two places: as a JSON line to the boxes file, and drawn on stderr for the
      // person at the terminal.
      EXPECT_THAT(run.err, HasSubstr("+-- Tarnova Database Locked --\n| "));
    }
  }
}

TEST_F(CliTest, FailuresExitWithOneAndTouchNothing) {
  // The collection is in order here and only the size of the device makes the run fail. Its 40000
  // records are more than 32767, the largest signed 16-bit number, and the run ends with error 6,
  // Overflow.
  const std::string device = DeviceWithRecords(40000);
  WriteBytes(device_, device);
  const HostRun run = Sync();
  EXPECT_EQ(run.status, 1) << run.err;
  const std::vector<std::string> boxes = Boxes();
  // Checked with ASSERT since boxes[0] is read next, and an empty vector has no such element.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_THAT(boxes[0], HasSubstr("Encountered an error during synchronization: (6) - Overflow"));
  EXPECT_EQ(ReadBytes(device_), device);
  // The comparison is with the untouched fixture, not the synced one: no status was cleared and no
  // line dropped, so a later run still sees the changes as pending.
  EXPECT_EQ(ReadBytes(cdb_), ReadBytes(kFixtures + "/host/TarnovaMain.cdb"));
  EXPECT_THAT(boxes[0], HasSubstr(R"("title": "Data Synchronization Error")"));
  EXPECT_THAT(boxes[0], EndsWith(R"("icon": "critical"})"));
  // The log line holds more than the box, with the last DLL error and the error source. The source
  // text is left out of the comparison.
  EXPECT_THAT(LastLogLine(), StartsWith("Encountered an error during synchronization: (6) - "
                                        "Overflow (Last DLL Err = 0; Err Source = "));
}

TEST_F(CliTest, UnreadableInputsExitWithTwoBeforeTheAddInRuns) {
  struct Case {
    const char* label;
    // Each case gets the fixture as a parameter, because it may change the fixture's path members
    // as well as the files.
    std::function<void(CliTest&)> arrange;
    std::string complaint;
  };
  // The s suffix makes a std::string of the full length. As a plain literal the text would end at
  // its first zero byte.
  const std::string header = "Inter@ctive Pager Backup/Restore File\n\x02\x00\x01\x00"s;
  const auto fifo = [](const std::string& path) {
    // mkfifo fails if the path exists, and the laid out folder may already hold a file there. The
    // lambda returns void because ASSERT needs that; a failure leaves only the lambda, not the
    // test.
    fs::remove(path);
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  };
  const Case cases[] = {
      {"malformed registry",
       [](CliTest& t) {
         // The bad value stands on the third line, which is the number the complaint must give
         // after the file name.
         WriteBytes(t.registry_, "REGEDIT4\n[HKEY_CURRENT_USER\\X]\n\"v\"=dword:xyz\n");
       },
       "registry.reg:3: a dword: value needs 1 to 8 hexadecimal digits"},
      {"registry of another format",
       [](CliTest& t) { WriteBytes(t.registry_, "[HKEY_CURRENT_USER\\X]\n"); },
       "registry.reg:1: not a registry file"},
      {"truncated device",
       [&header](CliTest& t) {
         // The header is 42 bytes. Name length, name and zero byte take 10 more, the next two
         // bytes bring it to 54 and the record length to 58. That length says 9, but only one byte
         // follows, so the complaint names byte 58, where the record's content starts.
         WriteBytes(t.device_, header + "\x08\x00Tarnova\x00\x00\x00\x09\x00\x00\x00\x00"s);
       },
       "device.ipd: malformed at byte 58: a record runs past the end of the file"},
      {"device of another format", [](CliTest& t) { WriteBytes(t.device_, "not an IPD file"); },
       "device.ipd: malformed at byte 0: not an IPD backup file (wrong signature); --device "
       "takes an IPD backup file of the handheld"},
      // Anything but a regular file could block the run or never end.
      {"device is a folder", [](CliTest& t) { fs::create_directory(t.device_); },
       "device.ipd is not a regular file"},
      {"device is a FIFO", [&fifo](CliTest& t) { fifo(t.device_); },
       "device.ipd is not a regular file"},
      {"device is /dev/zero", [](CliTest& t) { fs::create_symlink("/dev/zero", t.device_); },
       "device.ipd is not a regular file"},
      {"registry is a FIFO", [&fifo](CliTest& t) { fifo(t.registry_); },
       "registry.reg is not a regular file"},
      {"collection is a folder",
       [](CliTest& t) {
         // The collection is already laid out as a file, so it has to go before a folder can take
         // its name.
         fs::remove(t.cdb_);
         fs::create_directory(t.cdb_);
       },
       "TarnovaMain.cdb is not a regular file"},
      {"collection is a FIFO", [&fifo](CliTest& t) { fifo(t.cdb_); },
       "TarnovaMain.cdb is not a regular file"},
      {"device folder missing",
       [](CliTest& t) { t.device_ = t.dir_ + "/no such folder/device.ipd"; },
       "the folder of the device file does not exist: "},
      {"documents folder missing", [](CliTest& t) { t.documents_ = t.dir_ + "/Nowhere"; },
       "Nowhere does not exist"},
  };
  const std::string cdb = ReadBytes(kFixtures + "/host/TarnovaMain.cdb");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    StartAfresh();
    c.arrange(*this);
    // The type is tested before reading because opening a FIFO would block the test and /dev/zero
    // has no end. is_regular_file follows the link, so the link to /dev/zero counts as not
    // regular.
    std::string device_before = fs::is_regular_file(device_) ? ReadBytes(device_) : "";
    const HostRun run = Sync();
    EXPECT_EQ(run.status, 2);
    EXPECT_THAT(run.err, HasSubstr(c.complaint));
    // A log, trace or boxes file would show that the add-in had been started. Bad input has to be
    // found before that point.
    EXPECT_FALSE(fs::exists(data_ + "/synclog.txt"));
    EXPECT_FALSE(fs::exists(trace_));
    EXPECT_FALSE(fs::exists(boxes_));
    if (fs::is_regular_file(cdb_)) {
      EXPECT_EQ(ReadBytes(cdb_), cdb);
    }
    if (fs::is_regular_file(device_)) {
      EXPECT_EQ(ReadBytes(device_), device_before);
    }
    // The paths that a case moved elsewhere are the scratch folder's again.
    device_ = dir_ + "/device.ipd";
    documents_ = dir_ + "/Documents";
  }
}

// Every CR LF made LF, as dos2unix does.
std::string Dos2Unix(std::string text) {
  // Only the CR of a pair is erased, and the loop ends when no pair is left. A line feed that
  // stood alone inside a value stays as it is and can no longer be told from a line end by its
  // bytes.
  for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
  return text;
}

// The files of a scratch folder, with their content.
std::map<std::string, std::string> FilesUnder(const std::string& folder) {
  // A map is ordered by path, so two snapshots compare equal whatever order the directory is
  // walked in. Only regular files enter it; a new empty folder would not show.
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files[entry.path().string()] = ReadBytes(entry.path().string());
  }
  return files;
}

TEST_F(CliTest, ACollectionTheAddInWouldMisreadIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* label;
    std::string cdb;
    // All of these must appear in stderr. An "@" stands for the path of the collection.
    std::vector<std::string> complaints;
  };
  const std::string companion = ReadBytes(kFixtures + "/host/TarnovaMain.cdb");
  const std::string record =
      R"(9,0x0004,"k","t","","~","","","","","","","","","","","","","","","","","","","","","","","","")";
  // In the binary case the literal is split after \x7F because a hexadecimal escape takes every
  // hex digit that follows, and the E of "ELF" is one. The s suffix keeps its zero bytes.
  const Case cases[] = {
      {"every line ended by LF",
       Dos2Unix(companion),
       {"has lines 1-33 ending with a line feed (LF) alone", "read line 1 and line 2 as one",
        "unix2dos @", "sed -i 's/\\r*$/\\r/' @"}},
      {"lines added with echo",
       companion + record + "\n" + record + "\n",
       {"has lines 34-35 ending with a line feed (LF) alone", "read line 34 and line 35 as one"}},
      {"a binary file",
       "\x7F"
       "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0>\0\r\x01\0\0\0"s,
       {"is not a collection: it is not a text file (line 1 holds a NUL byte)",
        "put the collection back"}},
      {"an empty file", "", {"is not a collection: it is empty"}},
      {"blank lines", "\r\n\r\n", {"it holds no header line (\"#...\") and no record line"}},
      {"a CSV file",
       "Title,Author,Year\r\nDune,\"Herbert, Frank\",1965\r\n",
       {"is not a collection: none of its lines is a record line", "from line 1 on"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    StartAfresh();
    WriteBytes(cdb_, c.cdb);
    // A rebuild of a handheld that holds records: what would empty it is refused first.
    WriteBytes(device_, DeviceWithRecords(3));
    // Taken after both inputs are written and before the first run, so any difference later comes
    // from the program.
    const std::map<std::string, std::string> before = FilesUnder(dir_);
    // Both options run against the same snapshot. A dry run is refused just like a rebuild, with
    // status 2, and does not report a plan for a collection that would be misread.
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{"--rebuild"}, std::vector<std::string>{"--dry-run"}}) {
      const HostRun run = Sync(extra);
      EXPECT_EQ(run.status, 2);
      EXPECT_THAT(run.err, HasSubstr("tarnova-host: the collection " + cdb_));
      // Copied by value because the placeholder is replaced in it. One replacement is enough, as
      // no complaint holds more than one "@".
      for (std::string complaint : c.complaints) {
        if (const size_t at = complaint.find('@'); at != std::string::npos) {
          complaint.replace(at, 1, cdb_);
        }
        EXPECT_THAT(run.err, HasSubstr(complaint));
      }
      // No log, trace, boxes, backup or temporary; the collection and the device as they were.
      EXPECT_EQ(FilesUnder(dir_), before);
    }
  }
}

TEST_F(CliTest, CollectionsTheCompanionWritesSyncAsBefore) {
  struct Case {
    const char* label;
    std::string cdb;
    // Without a value the number of records is not checked, only that the collection is accepted.
    std::optional<size_t> records_sent;
  };
  const std::string examples = ReadBytes(kFixtures + "/../../examples/Tarnova/TarnovaMain.cdb");
  const std::string generated = tools::GenerateCollection(2000, 11);
  size_t deleted = 0;
  // Counts the generated lines whose status is 0x0002. Deleted records are not sent, so the
  // expected number is 2000 less this count; it is worked out from the text and so follows the
  // generator if its output changes.
  for (size_t at = 0; (at = generated.find(",0x0002,\"", at)) != std::string::npos; ++at) {
    ++deleted;
  }
  // The header-only case cuts the examples just before the first record: the search finds the CR
  // LF in front of "1,", and adding 2 keeps that line end in the header.
  const Case cases[] = {
      {"the examples", examples, 29},
      // One of its values holds a line feed of its own.
      {"a value's own line break", ReadBytes(kFixtures + "/cdb/collection.cdb"), 3},
      {"a generated collection", generated, 2000 - deleted},
      {"a header and no record", examples.substr(0, examples.find("\r\n1,") + 2), 0},
      // What the loader makes of the mark is its own affair; the check must not stand in its way.
      {"a byte-order mark", "\xEF\xBB\xBF" + examples, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    StartAfresh();
    WriteBytes(cdb_, c.cdb);
    // With --json the summary is the whole of stdout and can be parsed directly, while messages
    // stay on stderr.
    const HostRun run = Sync({"--rebuild", "--json"});
    EXPECT_EQ(run.status, 0) << run.err;
    // These are phrases from the refusal messages. They catch a check of the file's form that has
    // grown too strict for collections that are in order.
    EXPECT_THAT(run.err, Not(HasSubstr("not a collection")));
    EXPECT_THAT(run.err, Not(HasSubstr("line feed")));
    const nlohmann::json summary = nlohmann::json::parse(run.out);
    if (c.records_sent) {
      EXPECT_EQ(summary["records_sent"], *c.records_sent);
    }
  }
}

TEST_F(CliTest, TheConversionALineEndRefusalGivesMendsTheFile) {
  // The fixture's third record holds a line feed of its own, which must stay one: the command
  // given converts only the lines named.
  const std::string original = ReadBytes(kFixtures + "/cdb/collection.cdb");
  WriteBytes(cdb_, Dos2Unix(original));
  const HostRun refused = Sync();
  ASSERT_EQ(refused.status, 2);
  EXPECT_THAT(refused.err, HasSubstr("has lines 1-33, 35-36 ending with a line feed (LF) alone"));
  const size_t at = refused.err.find("sed -i '");
  ASSERT_NE(at, std::string::npos) << refused.err;
  // The command runs from "sed -i '" up to the remark in brackets that follows it, so what is
  // executed below is what a user would copy from the message.
  const std::string command = refused.err.substr(at, refused.err.find(" (only", at) - at);
  // The pattern replaces any run of CRs at the line's end, even an empty one, with exactly one. A
  // line that already ends in CR LF would not gain a second CR.
  EXPECT_EQ(command, "sed -i '1,33s/\\r*$/\\r/;35,36s/\\r*$/\\r/' " + cdb_);
  ASSERT_EQ(std::system(command.c_str()), 0);
  // The mended file equals the original byte for byte, which also proves that the value's own line
  // feed was not converted.
  EXPECT_EQ(ReadBytes(cdb_), original);
  EXPECT_EQ(Sync().status, 0);
}

TEST_F(CliTest, ASyncNeedsTheDeviceNamed) {
  // Host is called with its own argument list because Sync names the device.
  const HostRun run = Host({"sync", "--registry", registry_, "--documents", documents_});
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(run.err, HasSubstr("--device is required"));
  EXPECT_FALSE(fs::exists(data_ + "/synclog.txt"));
  // A relative path, so this looks in the working directory: no device file may be made there in
  // place of the one not named.
  EXPECT_FALSE(fs::exists("device.ipd"));
  EXPECT_EQ(ReadBytes(cdb_), ReadBytes(kFixtures + "/host/TarnovaMain.cdb"));
}

TEST_F(CliTest, OtherDatabasesAreKeptByteForByte) {
  fs::copy_file(kFixtures + "/ipd/other_databases.ipd", device_);
  const HostRun run = Sync();
  ASSERT_EQ(run.status, 0) << run.err;
  const IpdFile before = ParseIpd(ReadBytes(kFixtures + "/ipd/other_databases.ipd"));
  const IpdFile after = ParseIpd(ReadBytes(device_));
  ASSERT_EQ(after.databases.size(), 3u);
  // The product's database stands in the middle, at index 1. Databases 0 and 2 must keep their
  // names and records, and so their positions too.
  for (size_t db : {0u, 2u}) {
    EXPECT_EQ(after.databases[db].name, before.databases[db].name);
    EXPECT_EQ(after.databases[db].records, before.databases[db].records);
  }
  // The old product records (handles 40, 41, version 5) were replaced; the new carry their
  // version and follow the highest handle of the other databases (9).
  ASSERT_EQ(after.databases[1].records.size(), 3u);
  EXPECT_EQ(after.databases[1].records[0].handle, 10);
  EXPECT_EQ(after.databases[1].records[2].handle, 12);
  EXPECT_EQ(after.databases[1].records[0].db_version, 5);
  // The database index of each record in file order. The new product records stand together where
  // the old ones were, and the last record of database 0 stays behind database 2 and is not moved
  // up to its first.
  EXPECT_EQ(after.record_order, (std::vector<uint16_t>{0, 1, 1, 1, 2, 0}));
  // The bytes before the product's database are the same as before.
  const std::string old_bytes = ReadBytes(kFixtures + "/ipd/other_databases.ipd");
  // The terms add up to 111 bytes, the length of the stretch compared. Comparing raw bytes also
  // catches changes that reading both files into the same structures would hide.
  const size_t first_record_end = 76 + 6 + 7 + 3 + 4 + 3 + 9 + 3;
  EXPECT_EQ(ReadBytes(device_).substr(0, first_record_end), old_bytes.substr(0, first_record_end));
}

TEST_F(CliTest, RecordsOfNoDatabaseAreKeptWhereTheyStand) {
  fs::copy_file(kFixtures + "/ipd/no_database_records.ipd", device_);
  const HostRun run = Sync();
  ASSERT_EQ(run.status, 0) << run.err;
  const IpdFile before = ParseIpd(ReadBytes(kFixtures + "/ipd/no_database_records.ipd"));
  const IpdFile after = ParseIpd(ReadBytes(device_));
  EXPECT_EQ(after.no_database_records, before.no_database_records);
  EXPECT_EQ(after.databases[1].records, before.databases[1].records);
  // Here the product is database 0. Its three new records stand between the first record of no
  // database and the record of database 1, and the other record of no database stays last.
  EXPECT_EQ(after.record_order,
            (std::vector<uint16_t>{kIpdNoDatabase, 0, 0, 0, 1, kIpdNoDatabase}));
  // The new records' handles follow the highest of the file, 60, held by a record of no database.
  ASSERT_EQ(after.databases[0].records.size(), 3u);
  EXPECT_EQ(after.databases[0].records[0].handle, 61);
  // The version is again taken from the records being replaced, 2 in this file.
  EXPECT_EQ(after.databases[0].records[0].db_version, 2);

  const HostRun listing = Host({"device", device_});
  EXPECT_EQ(listing.status, 0) << listing.err;
  EXPECT_THAT(listing.out, HasSubstr("\nOf no database (index 65535): 2 records\n"));
}

TEST_F(CliTest, ARecordOfAnotherDatabaseAtTheLastHandleLeavesTheFreeOnesToTheNew) {
  IpdFile file;
  // 0xFFFF is the largest 16-bit handle. Continuing from the highest handle would give 65536,
  // which does not fit, so the new records have to take free handles from the low end.
  file.databases.push_back({"Address Book", {IpdRecord{0, 0xFFFF, 1, {}}}});
  // The product's database is there but empty. Without it the run would be skipped, as the
  // handheld would count as one without the application.
  file.databases.push_back({"Tarnova", {}});
  file.databases[0].records[0].AddField(1, "Ann");
  WriteBytes(device_, SerializeIpd(file));
  // The second round starts from the device the first one left. The product's handles 1 to 3 are
  // in use then, but belong to the records being replaced, so the rebuild must give out 1, 2 and 3
  // again and not go on at 4.
  for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--rebuild"}}) {
    const HostRun run = Sync(extra);
    ASSERT_EQ(run.status, 0) << run.err;
    const IpdFile after = ParseIpd(ReadBytes(device_));
    EXPECT_EQ(after.databases[0].records, file.databases[0].records);
    std::vector<uint16_t> handles;
    for (const IpdRecord& record : after.databases[1].records) handles.push_back(record.handle);
    EXPECT_THAT(handles, ElementsAre(1, 2, 3));
  }
}

TEST_F(CliTest, AWindows1252RegistryFindsItsFolder) {
  // The folder is made with a UTF-8 name, C3 A9 for the accented letter, while the registry text
  // below holds the single byte E9. The folder is found only if the text is converted before it is
  // used as a path.
  const std::string folder = dir_ + "/Caf\xC3\xA9/";
  fs::create_directory(folder);
  fs::copy_file(kFixtures + "/host/TarnovaMain.cdb", folder + "TarnovaMain.cdb");
  // As regedit writes REGEDIT4 on a western system: "é" is the one byte E9.
  WriteBytes(registry_,
             "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Ostrowickware\\Tarnova]\r\n"
             "\"install_type\"=\"BB\"\r\n\"data_path\"=\"" +
                 dir_ + "/Caf\xE9/\"\r\n\"note\"=\"one\\r\\ntwo\"\r\n");
  const HostRun run = Sync();
  ASSERT_EQ(run.status, 0) << run.err;
  // The log is written to the folder named by data_path, beside its collection, even though the
  // run also gets a documents folder.
  EXPECT_THAT(ReadBytes(folder + "synclog.txt"), HasSubstr("\r\n     Found 3 records\r\n"));
  EXPECT_EQ(ReadBytes(folder + "TarnovaMain.cdb"),
            ReadBytes(kFixtures + "/host/TarnovaMain.synced.cdb"));
}

// A registry text holding NULs (regedit writes what a program stored, NULs and all): the text
// ends at its first NUL, and no file is reached through a name cut short at one.
TEST_F(CliTest, ARegistryTextWithNulsEndsAtTheFirstAndNoFileIsReachedThroughOne) {
  // Writes a text as the byte list of a registry hex value, closed by a zero byte: "AB" becomes
  // 41,42,00. NULs inside the text become 00 entries like any other byte, which a quoted registry
  // string could not express.
  const auto hex_text = [](const std::string& text) {
    std::string bytes;
    for (const char c : text) {
      // Room for two digits, the comma and the terminating zero byte.
      char hex[4];
      // Where char is signed, a byte above 7F would be negative and print as eight digits. The
      // cast keeps it to two.
      std::snprintf(hex, sizeof hex, "%02x,", static_cast<unsigned char>(c));
      bytes += hex;
    }
    return bytes + "00";
  };
  const struct {
    const char* name;
    // A pointer to the member, not its value, so the path is read from the fixture when the case
    // runs.
    std::string CliTest::*file;  // what the path names before its NULs
    std::string tail;
    // In the registry file format hex(1) is a string written as bytes and plain hex is binary
    // data. That is why the same bytes are cut at the NUL in one case and taken whole in the
    // other.
    const char* type;
    int status;
    std::string said;  // on stderr, after the collection's path
  } kCases[] = {
      // The folder followed by NULs is the folder.
      {"folder and NULs", &CliTest::data_, "/" + std::string(3, '\0'), "hex(1)", 0, ""},
      // Cut at its NUL, the text names the collection and lacks its trailing separator: no
      // collection is found where it leads, so the sync is not started, and the collection is
      // not touched.
      {"collection and a NUL", &CliTest::cdb_, std::string(1, '\0') + "/", "hex(1)", 2,
       "TarnovaMain.cdb\" and leave its log as"},
      // Bytes are taken whole: a name holding a NUL is refused before the run.
      {"bytes holding a NUL", &CliTest::cdb_, std::string(1, '\0') + "/", "hex", 2,
       "\\0/\\0TarnovaMain.cdb (the name holds a NUL character); check data_path"},
  };
  // The device holds records beforehand, so the refused cases can show that it was not emptied or
  // rewritten.
  const std::string device = DeviceWithRecords(2);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    StartAfresh();
    WriteBytes(device_, device);
    WriteBytes(registry_,
               "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Ostrowickware\\Tarnova]\r\n"
               "\"install_type\"=\"BB\"\r\n\"data_path\"="s +
                   c.type + ":" + hex_text(this->*c.file + c.tail) + "\r\n");
    const HostRun run = Sync();
    EXPECT_EQ(run.status, c.status) << run.err;
    if (!c.said.empty()) {
      // The file name follows the collection's path directly, since the cut text has no separator
      // at its end. In the binary case the zero bytes are shown as \0, the second being the one
      // hex_text appends.
      EXPECT_THAT(run.err, HasSubstr(cdb_ + c.said));
    }
    if (c.status == 0) {
      EXPECT_EQ(ReadBytes(cdb_), ReadBytes(kFixtures + "/host/TarnovaMain.synced.cdb"));
      // The log shows the path as it was used, ending at the slash with none of the three NULs
      // after it.
      EXPECT_THAT(Log(), HasSubstr("PC DataPath = " + data_ + "/\r\n"));
    } else {
      EXPECT_EQ(ReadBytes(cdb_), ReadBytes(kFixtures + "/host/TarnovaMain.cdb"));
      EXPECT_EQ(ReadBytes(device_), device);
    }
  }
}

TEST_F(CliTest, DeviceBooksListsTheRecordsByColumnName) {
  // The sync fills the device first; the three listings below then read the same file in different
  // formats.
  ASSERT_EQ(Sync().status, 0);

  const HostRun json = Host({"device", device_, "--books", "--format", "json"});
  ASSERT_EQ(json.status, 0) << json.err;
  const nlohmann::json books = nlohmann::json::parse(json.out);
  ASSERT_EQ(books.size(), 3u);
  EXPECT_EQ(books[0]["Handle"], 1);
  EXPECT_EQ(books[0]["Key"], "A");
  EXPECT_EQ(books[0]["Title"], "A \"Good\" Read");
  EXPECT_EQ(books[0]["Desc"], "Line one\r\nLine two");
  EXPECT_EQ(books[0]["Auth0"], "Ann");
  // Auth0 to Auth2 are separate columns here. The third is present and empty, not missing from the
  // object.
  EXPECT_EQ(books[0]["Auth1"], "Cid");
  EXPECT_EQ(books[0]["Auth2"], "");
  EXPECT_EQ(books[0]["Cat"], "Cat");
  EXPECT_EQ(books[0]["Price"], "12.50");
  EXPECT_EQ(books[0]["Cond"], "Fine");
  EXPECT_EQ(books[2]["Note"], "Note");

  const HostRun csv = Host({"device", device_, "--books", "--format", "csv"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_THAT(csv.out, StartsWith("Handle,Key,Title,Desc,Auth0,Auth1,Auth2,Cat,Loc,"));
  // A value with a quote, comma or line break is quoted and its quotes are doubled. The
  // description keeps its CR LF, so one record may cover two lines of the output and the text
  // cannot simply be split into lines to count records.
  EXPECT_THAT(csv.out,
              HasSubstr("\r\n1,A,\"A \"\"Good\"\" Read\",\"Line one\r\nLine two\",Ann,Cid,,Cat,"));
  EXPECT_THAT(csv.out, HasSubstr("\r\n3,C,\"Gamma, with a comma\","));

  const HostRun table = Host({"device", device_, "--books"});
  ASSERT_EQ(table.status, 0) << table.err;
  const std::vector<std::string> rows = Lines(table.out);
  // One heading and one row for each of the three records. The line break in record A's
  // description must not add a row.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_THAT(rows[0], StartsWith("Handle  Key "));
  EXPECT_THAT(rows[1], StartsWith("1       A "));
  EXPECT_THAT(rows[1], HasSubstr("  A \"Good\" Read "));
  // The table puts the authors in one column, joined by "; ", and leaves out the empty third one.
  EXPECT_THAT(rows[1], HasSubstr("  Ann; Cid "));
  EXPECT_THAT(rows[1], EndsWith("  Cat"));
}

TEST_F(CliTest, DeviceBooksTakesAnyBytesAndNeedsTheProductDatabase) {
  IpdFile file;
  file.databases.push_back({"Tarnova", {IpdRecord{0, 1, 1, {}}}});
  // E9 and FF are not valid UTF-8 here. The s suffix keeps the zero byte that ends the field data
  // on the device.
  file.databases[0].records[0].AddField(1, "Caf\xE9 \xFF\0"s);
  WriteBytes(device_, SerializeIpd(file));
  const HostRun json = Host({"device", device_, "--books", "--format", "json"});
  ASSERT_EQ(json.status, 0) << json.err;
  // JSON has to be UTF-8, so each high byte becomes the character it stands for in Windows-1252:
  // E9 turns into C3 A9 and FF into C3 BF. The final zero byte is not part of the text.
  EXPECT_EQ(nlohmann::json::parse(json.out)[0]["Key"], "Caf\xC3\xA9 \xC3\xBF");
  const HostRun csv = Host({"device", device_, "--books", "--format", "csv"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  // CSV passes the bytes through unconverted, so E9 and FF appear as they are on the device.
  EXPECT_THAT(csv.out, HasSubstr("\r\n1,Caf\xE9 \xFF,"));

  const HostRun none = Host({"device", kFixtures + "/ipd/no_tarnova.ipd", "--books"});
  // For a listing the lack of the database is an error with status 1, whereas a sync treats the
  // same device as a skip with status 3.
  EXPECT_EQ(none.status, 1);
  EXPECT_THAT(none.err, HasSubstr("no_tarnova.ipd: the handheld has no Tarnova database"));
  // --format has a meaning only with --books, so giving it alone is a usage error, as is a format
  // that is not known.
  EXPECT_EQ(Host({"device", device_, "--format", "csv"}).status, 2);
  EXPECT_EQ(Host({"device", device_, "--books", "--format", "xml"}).status, 2);
}

TEST_F(CliTest, EntryPointsAndUsage) {
  const HostRun info = Host({"info"});
  EXPECT_EQ(info.status, 0);
  EXPECT_THAT(info.out, StartsWith("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"));
  EXPECT_THAT(info.out, EndsWith("\r\n</extensioninfo>\n"));

  const HostRun configure = Host({"configure", "--boxes", boxes_});
  EXPECT_EQ(configure.status, 0);
  // The size is asserted before the first box is read below.
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_THAT(
      Boxes()[0],
      HasSubstr(
          R"("title": "Tarnova DLL Configuration", "text": "\r\nDLL Version: 5.0.1\r\n\r\nFor support visit: )"));
  // The text of the box starts with a line break, so the drawn box has an empty line first. The CR
  // LF of the JSON line is drawn as a plain line end.
  EXPECT_THAT(configure.err,
              StartsWith("+-- Tarnova DLL Configuration --\n| \n| DLL Version: 5.0.1\n"));

  const HostRun version = Host({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tarnova-host 5.0.1\n");
  EXPECT_EQ(Host({"--help"}).status, 0);

  // Wrong usage of several kinds, from no arguments at all to a device file that does not exist.
  // The first entry spells out its type so that the compiler can deduce the type of the list.
  for (const std::vector<std::string>& usage : {std::vector<std::string>{},
                                                {"frobnicate"},
                                                {"sync", "--bogus"},
                                                {"device"},
                                                {"device", dir_ + "/missing.ipd"}}) {
    const HostRun run = Host(usage);
    EXPECT_EQ(run.status, 2) << ::testing::PrintToString(usage);
    // A bare status would leave the user guessing, so each usage error must also print something.
    EXPECT_THAT(run.err, ::testing::Not(IsEmpty()));
  }
}

TEST_F(CliTest, QuietShowsNoProgressButStillTheBoxes) {
  // The window title makes the run stop at the locked database, which gives a box to look for
  // without a transfer.
  const HostRun run = Sync({"--quiet", "--window", "Tarnova Plus"});
  EXPECT_EQ(run.status, 3);
  // StartsWith and not HasSubstr: with --quiet nothing may come before the box.
  EXPECT_THAT(run.err, StartsWith("+-- Tarnova Database Locked --\n"));
  EXPECT_THAT(run.err, ::testing::Not(HasSubstr("Tarnova Synchronization")));
  // The same run without --quiet opens with the progress heading, which shows that its absence
  // above is due to the option. The folder can be used again because a skipped run changes neither
  // the device nor the collection.
  const HostRun loud = Sync({"--window", "Tarnova Plus"});
  EXPECT_THAT(loud.err,
              StartsWith("== Tarnova Synchronization ==\nStart of data synchronization...\n"));
}

}  // namespace
}  // namespace tarnova::cli
