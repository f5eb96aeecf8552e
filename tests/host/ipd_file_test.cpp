/*
 * Checks that IPD backup files are parsed and written back byte for byte, that malformed input is
 * refused with the offset where it breaks, and that the listing shows what was parsed. Expected
 * bytes are laid out by hand, so the serializer is not judged by itself; larger samples come from
 * fixture files. Data goes from bytes through ParseIpd to an IpdFile, then through SerializeIpd
 * back to bytes or through ListIpd to text. The order of records across databases is kept apart
 * from them, in record_order, and two tests change the records but not that order.
 */
#include "host/ipd_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "host/ipd_listing.h"
#include "support/case_name.h"
#include "support/host_files.h"

namespace tarnova {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::string_literals;

// A fixture that cannot be opened comes back as an empty string, not as an error, so a caller has
// to check for that.
std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(TARNOVA_FIXTURES) + "/ipd/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

IpdRecord Record(uint8_t version, uint16_t handle, uint32_t unique_id,
                 std::vector<std::pair<uint8_t, std::string>> fields) {
  IpdRecord record{version, handle, unique_id, {}};
  for (const auto& [type, data] : fields) record.AddField(type, data);
  return record;
}

// The header of a file with the given database names, as the grammar lays it out.
std::string Header(const std::vector<std::string>& names) {
  // The signature and its newline fill bytes 0 to 37 and the version stands at byte 38; the
  // malformed cases below rely on these offsets.
  std::string out = "Inter@ctive Pager Backup/Restore File\n\x02"s;
  // The count is stored high byte first, unlike the name lengths and the numbers in a record,
  // which start with the low byte.
  out.push_back(static_cast<char>(names.size() >> 8));
  out.push_back(static_cast<char>(names.size()));
  out.push_back('\0');
  for (const std::string& name : names) {
    // The length counts the closing zero byte, so "Tarnova" gives 8. The high byte is fixed at 0,
    // which limits names here to 254 characters.
    out.push_back(static_cast<char>(name.size() + 1));
    out.push_back('\0');
    out += name + '\0';
  }
  return out;
}

TEST(IpdFileTest, WritesTheGrammarsBytes) {
  IpdFile file;
  file.databases.push_back({"Tarnova", {Record(0, 0x0102, 0x0A0B0C0D, {{5, "ab\0"s}})}});
  const std::string expected = Header({"Tarnova"}) +
                               "\x00\x00"          // database 0
                               "\x0D\x00\x00\x00"  // 7 + one field of 3 + 3 bytes
                               "\x00"              // db_version
                               "\x02\x01"          // handle
                               "\x0D\x0C\x0B\x0A"  // unique ID
                               "\x03\x00\x05"      // field: 3 bytes of type 5
                               "ab\x00"s;
  EXPECT_EQ(SerializeIpd(file), expected);
}

TEST(IpdFileTest, RoundTripIsByteForByte) {
  for (const char* name :
       {"other_databases.ipd", "no_tarnova.ipd", "empty_tarnova.ipd", "no_database_records.ipd"}) {
    SCOPED_TRACE(name);
    const std::string bytes = Fixture(name);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(SerializeIpd(ParseIpd(bytes)), bytes);
  }
  const std::string no_databases = Header({});
  EXPECT_EQ(SerializeIpd(ParseIpd(no_databases)), no_databases);
}

TEST(IpdFileTest, ReadsDatabasesRecordsAndFields) {
  const IpdFile file = ParseIpd(Fixture("other_databases.ipd"));
  ASSERT_EQ(file.databases.size(), 3u);
  EXPECT_EQ(file.databases[0].name, "Address Book");
  EXPECT_EQ(file.databases[1].name, "Tarnova");
  EXPECT_EQ(file.databases[2].name, "Memos");
  // One entry per record in file order, naming its database by index. The records of databases 0
  // and 1 do not stand together, so the order cannot be rebuilt from the databases alone.
  EXPECT_EQ(file.record_order, (std::vector<uint16_t>{0, 1, 2, 0, 1}));

  const std::vector<IpdRecord>& book = file.databases[0].records;
  ASSERT_EQ(book.size(), 2u);
  // The literal is split after \x10 because a hex escape takes in the hex digits that follow, and
  // the b of binary is one.
  EXPECT_EQ(book[0], Record(3, 7, 0x01020304,
                            {{1, "Ann\0"s},
                             {2,
                              "\x00\xff\x10"
                              "binary"s},
                             {10, ""}}));
  EXPECT_EQ(book[1], Record(3, 9, 0xFFFFFFF0, {}));
  const std::vector<IpdFieldView> fields = book[0].Fields();
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[1].type, 2);
  EXPECT_EQ(fields[1].data,
            "\x00\xff\x10"
            "binary"s);
  EXPECT_EQ(fields[2].data, "");
  EXPECT_EQ(file.databases[1].records[1].handle, 41);
}

TEST(IpdFileTest, AChangedDatabaseIsWrittenAsOneRunWhereItStood) {
  IpdFile file = ParseIpd(Fixture("other_databases.ipd"));
  // record_order still lists database 1 twice, though it now has one record. The new records go
  // where the database first stood and its later place is dropped: 0, 1, 2, 0, 1 becomes 0, 1, 2,
  // 0.
  file.databases[1].records = {Record(0, 1, 1, {{0, "\0"s}})};
  const IpdFile back = ParseIpd(SerializeIpd(file));
  EXPECT_EQ(back.record_order, (std::vector<uint16_t>{0, 1, 2, 0}));
  EXPECT_EQ(back.databases[0].records, file.databases[0].records);
  EXPECT_EQ(back.databases[1].records, file.databases[1].records);
  EXPECT_EQ(back.databases[2].records, file.databases[2].records);

  // A database that had no records gets its new ones after all others.
  file.databases.push_back({"New", {Record(0, 1, 1, {})}});
  EXPECT_EQ(ParseIpd(SerializeIpd(file)).record_order, (std::vector<uint16_t>{0, 1, 2, 0, 3}));
}

TEST(IpdFileTest, KeepsRecordsOfNoDatabaseWhereTheyStand) {
  IpdFile file = ParseIpd(Fixture("no_database_records.ipd"));
  EXPECT_EQ(file.record_order, (std::vector<uint16_t>{kIpdNoDatabase, 0, 1, kIpdNoDatabase, 0}));
  EXPECT_EQ(
      file.no_database_records,
      (std::vector<IpdRecord>{Record(0, 3, 1, {{1, "of no database\0"s}}), Record(0, 60, 2, {})}));
  ASSERT_EQ(file.databases[0].records.size(), 2u);

  // Two records become one, so the last 0 of the order goes, while both records of no database
  // keep their places.
  file.databases[0].records = {Record(2, 61, 1, {{1, "New\0"s}})};
  const IpdFile back = ParseIpd(SerializeIpd(file));
  EXPECT_EQ(back.record_order, (std::vector<uint16_t>{kIpdNoDatabase, 0, 1, kIpdNoDatabase}));
  EXPECT_EQ(back.no_database_records, file.no_database_records);
  EXPECT_EQ(back.databases[0].records, file.databases[0].records);
  EXPECT_EQ(back.databases[1].records, file.databases[1].records);
}

TEST(IpdFileTest, RefusesWhatTheFormatCannotHold) {
  IpdRecord record;
  EXPECT_NO_THROW(record.AddField(1, std::string(65535, 'x')));
  EXPECT_THROW(record.AddField(1, std::string(65536, 'x')), std::length_error);
  IpdFile file;
  // The name alone would fit a two-byte length, but the closing zero byte is counted too, which
  // makes 65536.
  file.databases.push_back({std::string(65535, 'n'), {}});
  EXPECT_THROW(SerializeIpd(file), std::length_error);
}

TEST(IpdFileTest, ARecordHeadIsWrittenInItsOwnBytesAndOnlyWhenItFits) {
  const IpdRecord record{5, 0x0102, 0x0A0B0C0D, {}};
  char head[kIpdRecordHeadSize + 1];
  std::memset(head, '#', sizeof head);
  // The record has no fields of its own: the length comes from the last argument, 7 + 6 = 13. The
  // extra byte of head keeps its mark, which shows that nothing is written past the end.
  PutIpdRecordHead(head, 3, record, 6);
  EXPECT_EQ(std::string(head, sizeof head),
            "\x03\x00"          // database 3
            "\x0D\x00\x00\x00"  // 7 + 6 bytes of fields
            "\x05"              // db_version
            "\x02\x01"          // handle
            "\x0D\x0C\x0B\x0A"  // unique ID
            "#"s);
  // The largest length the format holds, then one byte more, which is refused untouched.
  PutIpdRecordHead(head, 0, record, 0xFFFFFFFFu - 7);
  EXPECT_EQ(std::string(head + 2, 4), "\xFF\xFF\xFF\xFF"s);
  const std::string before(head, sizeof head);
  // One more makes the length 0x100000000, which would wrap to 0 in 32 bits. The check has to come
  // before the first byte is stored, or head would be left half written.
  EXPECT_THROW(PutIpdRecordHead(head, 0, record, 0xFFFFFFFFu - 6), std::length_error);
  EXPECT_EQ(std::string(head, sizeof head), before);
}

struct MalformedCase {
  const char* label;
  std::string bytes;
  size_t offset;
  const char* what;
};

class IpdMalformedTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(IpdMalformedTest, ReportsWhereItBreaks) {
  const MalformedCase& c = GetParam();
  try {
    ParseIpd(c.bytes);
    FAIL() << "parsed without complaint";
  } catch (const IpdFormatError& error) {
    EXPECT_EQ(error.offset(), c.offset);
    EXPECT_THAT(error.what(), HasSubstr("malformed at byte " + std::to_string(c.offset)));
    EXPECT_THAT(error.what(), HasSubstr(c.what));
  }
}

// The name block has its length at 42, the name at 44 and the closing zero at 51, so records
// appended to it start at 52.
const std::string kOne = Header({"Tarnova"});  // 52 bytes
// A record of database 0 with one field of "ab".
const std::string kRecord =
    "\x00\x00\x0C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x00\x02\x00\x05"
    "ab"s;

// In a record appended to kOne the index is at 52, the length at 54, the body at 58, the first
// field at 65 and the end at 70. A length below the 7 fixed bytes is reported at the length
// itself, 54, but one that reaches past the end at the body, 58. A signature that is cut short
// counts as running past the end, other short input as a wrong signature. The index 0xFFFF needs
// no name block, so that case gets as far as its length.
INSTANTIATE_TEST_SUITE_P(
    Faults, IpdMalformedTest,
    ::testing::Values(
        MalformedCase{"empty", "", 0, "header runs past the end"},
        MalformedCase{"cut in the signature", "Inter@ctive Pager"s, 0, "header runs past the end"},
        MalformedCase{"short and no signature", "garbage\n"s, 0, "wrong signature"},
        MalformedCase{"signature", "Inter@ctive Pager Backup/Restore Film\n\x02\x00\x00\x00"s, 0,
                      "signature"},
        MalformedCase{"version", Header({}).replace(38, 1, "\x03"), 38, "version 3"},
        MalformedCase{"separator", Header({}).replace(41, 1, "\x01"), 41, "separator"},
        MalformedCase{"names past the end", kOne.substr(0, 45), 44, "name runs past the end"},
        MalformedCase{"no name block", Header({}).replace(40, 1, "\x01"), 42, "name block"},
        MalformedCase{"name block of length 0", Header({}).replace(40, 1, "\x01") + "\0\0"s, 42,
                      "length 0"},
        MalformedCase{"name without its 0", kOne.substr(0, 51) + "x", 51, "does not end with 0"},
        MalformedCase{"record header past the end", kOne + "\x00\x00\x07"s, 52, "record header"},
        MalformedCase{"database index without a name", kOne + "\x01\x00"s + kRecord.substr(2), 52,
                      "database index 1 has no name block"},
        MalformedCase{"record of no database past the end",
                      kOne + "\xFF\xFF"s + kRecord.substr(2, 15), 58, "record runs past the end"},
        MalformedCase{"record shorter than 7", kOne + "\x00\x00\x06\x00\x00\x00"s, 54,
                      "record length of 6"},
        MalformedCase{"record past the end", kOne + kRecord.substr(0, 17), 58,
                      "record runs past the end"},
        MalformedCase{"field header past its record",
                      kOne + "\x00\x00\x09\x00\x00\x00\x00\x01\x00\x01\x00\x00\x00\x02\x00"s, 65,
                      "field header"},
        MalformedCase{"field past its record", kOne + std::string(kRecord).replace(13, 1, "\x03"),
                      65, "field of 3 bytes"},
        MalformedCase{"trailing bytes", kOne + kRecord + "\x00"s, 70, "record header"}),
    testing::kCaseName);

TEST(IpdFileTest, ReadIpdFileNamesTheFile) {
  // A missing file is an ordinary answer, nullopt. A path that exists but cannot be read as a
  // device throws, and that includes a folder.
  EXPECT_EQ(ReadIpdFile(HostFiles(), "/nonexistent/device.ipd"), std::nullopt);
  const std::string folder = std::string(TARNOVA_FIXTURES) + "/reg";
  try {
    ReadIpdFile(HostFiles(), folder + "/utf8.reg");
    FAIL() << "a .reg file was read as a device";
  } catch (const IpdFileError& error) {
    // The parser reports an offset but is given no path, so the path is put before its message
    // here.
    EXPECT_THAT(error.what(), HasSubstr(folder + "/utf8.reg: malformed at byte 0: "));
  }
  EXPECT_THROW(ReadIpdFile(HostFiles(), folder), IpdFileError);
}

TEST(IpdListingTest, ShowsTextAsTextAndTheRestInHex) {
  struct Case {
    std::string data;
    std::string shown;
  };
  // Text has to be valid UTF-8, and a zero byte may stand at its end but not inside. The lone \xE9
  // is not UTF-8 and the zero between a and b is inside, so both are shown in hex as a whole.
  const Case cases[] = {
      {"Title\0"s, R"("Title\0")"},
      {"", R"("")"},
      {"a \"q\" \\ \r\n\t\0"s, R"("a \"q\" \\ \r\n\t\0")"},
      {"caf\xC3\xA9\0"s, "\"caf\xC3\xA9\\0\""},
      {"\x01\x02"s, "<01 02>"},
      {"caf\xE9\0"s, "<63 61 66 e9 00>"},
      {"a\0b\0"s, "<61 00 62 00>"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadableFieldData(c.data), c.shown) << c.shown;
}

TEST(IpdListingTest, ListsDatabasesRecordsAndFields) {
  const std::string listing = ListIpd(ParseIpd(Fixture("other_databases.ipd")));
  EXPECT_THAT(listing, HasSubstr("3 databases\n"));
  // Databases are numbered from 0, as in the file, but records from 1. A field holding nothing but
  // a zero byte is not listed on a line of its own: its type, here 0, goes on the "empty" line.
  EXPECT_THAT(listing, HasSubstr("Database 1 \"Tarnova\": 2 records\n"
                                 "  record 1: handle 40, unique ID 900, version 5, 2 fields\n"
                                 "      1  \"Old record\\0\"\n"
                                 "    empty (\"\\0\"): 0\n"));
  EXPECT_THAT(listing, HasSubstr("     2  <00 ff 10 62 69 6e 61 72 79>\n"));
}

TEST(IpdListingTest, ListsTheRecordsOfNoDatabase) {
  const std::string listing = ListIpd(ParseIpd(Fixture("no_database_records.ipd")));
  EXPECT_THAT(listing, HasSubstr("Database 0 \"Tarnova\": 2 records\n"));
  EXPECT_THAT(listing, HasSubstr("\nOf no database (index 65535): 2 records\n"
                                 "  record 1: handle 3, unique ID 1, version 0, 1 field\n"
                                 "      1  \"of no database\\0\"\n"
                                 "  record 2: handle 60, unique ID 2, version 0, 0 fields\n"));
  EXPECT_THAT(ListIpd(ParseIpd(Fixture("other_databases.ipd"))), Not(HasSubstr("Of no database")));
}

}  // namespace
}  // namespace tarnova
