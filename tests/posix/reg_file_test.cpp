#include "posix/reg_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/case_name.h"

namespace tarnova {
namespace {

using ::testing::HasSubstr;
using namespace std::string_literals;

// Serves both as the key header in the generated files and as the lookup path. The ancestor test
// spells out its parents and the fixture files must hold it too, so a change here has to be
// carried over to both.
constexpr const char* kKey = "HKEY_CURRENT_USER\\Software\\Ostrowickware\\Tarnova";

// Copies the whole view, NULs included. A plain literal converted to a view ends at its first NUL,
// so callers expecting a NUL pass an explicit length or an `s` literal.
std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// A version 5 file holding one key with `value_line`.
std::string OneValueFile(const std::string& value_line, const char* header = nullptr) {
  return std::string(header ? header : "Windows Registry Editor Version 5.00") + "\r\n\r\n[" +
         kKey + "]\r\n" + value_line + "\r\n";
}

// One input file and the single value expected from it, in the form RegFile stores it rather than
// the form the file spells it in.
struct ValueCase {
  const char* label;
  // A std::string, because one case has a NUL byte inside the quotes, and a C string would end
  // there.
  std::string file;
  // The name to look up, in UTF-8. It may differ in case from the file's spelling, and the empty
  // name finds the value written as @.
  const char* name;
  // Quoted text gives 1, plain hex: gives 3 and dword: gives 4. For hex(N) it is N read as
  // hexadecimal, so hex(b) gives 0xB.
  uint32_t type;
  // Text includes its closing NUL, so BB takes three bytes. A dword is four bytes, lowest first:
  // 1F2 becomes F2 01 00 00.
  std::vector<uint8_t> data;
};

class RegFileValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(RegFileValueTest, StoresTypeAndBytes) {
  const ValueCase& c = GetParam();
  const RegFile file = RegFile::Parse(c.file, "test.reg");
  const RegFile::Key* key = file.FindKey(kKey);
  // An ASSERT, not an EXPECT, because the next line dereferences the key; the same holds for the
  // value below.
  ASSERT_NE(key, nullptr);
  const RegValue* value = RegFile::FindValue(*key, c.name);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->type, c.type);
  EXPECT_EQ(value->data, c.data);
}

// Some expected bytes, worked out: 25,00,e9,00,00,00 holds the UTF-16LE units 0025, 00E9 and 0000,
// which are 25 C3 A9 00 in UTF-8. In Windows-1252, 80 is U+20AC and gives E2 82 AC, while 81,
// which has no character there, passes as U+0081 and gives C2 81. In the "only in part" case the
// lone e9 in the hex list of `b` is not UTF-8, so the whole file counts as Windows-1252, and the
// bytes C3 A9 in `a` are two characters, stored as C3 83 C2 A9.
INSTANTIATE_TEST_SUITE_P(
    Values, RegFileValueTest,
    ::testing::Values(
        ValueCase{
            "text", OneValueFile("\"install_type\"=\"BB\""), "install_type", 1, {'B', 'B', 0}},
        ValueCase{"escapes", OneValueFile(R"("data_path"="C:\\Data\\ \"x\"")"), "data_path", 1,
                  Bytes(std::string_view("C:\\Data\\ \"x\"\0", 13))},
        ValueCase{"empty text", OneValueFile("\"e\"=\"\""), "e", 1, {0}},
        ValueCase{"default value", OneValueFile("@=\"dflt\""), "", 1, {'d', 'f', 'l', 't', 0}},
        ValueCase{"dword", OneValueFile("\"n\"=dword:00000001"), "n", 4, {1, 0, 0, 0}},
        ValueCase{"short dword", OneValueFile("\"n\"=dword:1F2"), "n", 4, {0xF2, 0x01, 0, 0}},
        ValueCase{"binary", OneValueFile("\"b\"=hex:00,ff,7A"), "b", 3, {0x00, 0xFF, 0x7A}},
        ValueCase{"empty binary", OneValueFile("\"b\"=hex:"), "b", 3, {}},
        ValueCase{"other type", OneValueFile("\"q\"=hex(b):01,02"), "q", 0xB, {1, 2}},
        // Version 5 text values are UTF-16LE in the file and UTF-8 here.
        ValueCase{"expand string, version 5", OneValueFile("\"x\"=hex(2):25,00,e9,00,00,00"), "x",
                  2, Bytes("%\xC3\xA9\0"s)},
        ValueCase{"multi string, version 5",
                  OneValueFile("\"m\"=hex(7):61,00,00,00,62,00,00,00,00,00"), "m", 7,
                  Bytes(std::string_view("a\0b\0\0", 5))},
        ValueCase{"multi string, REGEDIT4", OneValueFile("\"m\"=hex(7):61,00,62,00,00", "REGEDIT4"),
                  "m", 7, Bytes(std::string_view("a\0b\0\0", 5))},
        ValueCase{"continued byte list",
                  OneValueFile("\"b\"=hex:01,02,\\\r\n  03,04,\\\r\n  05"),
                  "b",
                  3,
                  {1, 2, 3, 4, 5}},
        ValueCase{"name matched without case",
                  OneValueFile("\"Install_Type\"=\"BB\""),
                  "INSTALL_TYPE",
                  1,
                  {'B', 'B', 0}},
        ValueCase{"later definition wins",
                  OneValueFile("\"v\"=\"one\"\r\n\"v\"=dword:2"),
                  "v",
                  4,
                  {2, 0, 0, 0}},
        ValueCase{"comments and blank lines",
                  OneValueFile("; a comment\r\n\r\n   ; indented\r\n\"v\"=\"x\""),
                  "v",
                  1,
                  {'x', 0}},
        ValueCase{"LF line ends",
                  "REGEDIT4\n[" + std::string(kKey) + "]\n\"v\"=\"x\"\n",
                  "v",
                  1,
                  {'x', 0}},
        ValueCase{"line break escapes, version 5", OneValueFile(R"("v"="a\nb\r\nc")"), "v", 1,
                  Bytes("a\nb\r\nc\0"s)},
        ValueCase{"line break escapes, REGEDIT4", OneValueFile(R"("v"="a\nb\rc")", "REGEDIT4"), "v",
                  1, Bytes("a\nb\rc\0"s)},
        // REGEDIT4 is in the ANSI code page, Windows-1252, unless it is UTF-8 throughout.
        ValueCase{"REGEDIT4 in Windows-1252", OneValueFile("\"p\"=\"/Caf\xE9/\"", "REGEDIT4"), "p",
                  1, Bytes("/Caf\xC3\xA9/\0"s)},
        ValueCase{"Windows-1252 beyond Latin-1", OneValueFile("\"p\"=\"\x80\x9F\x81\"", "REGEDIT4"),
                  "p", 1, Bytes("\xE2\x82\xAC\xC5\xB8\xC2\x81\0"s)},
        ValueCase{"Windows-1252 value name", OneValueFile("\"caf\xE9\"=\"x\"", "REGEDIT4"),
                  "caf\xC3\xA9", 1, Bytes("x\0"s)},
        ValueCase{"Windows-1252 hex text", OneValueFile("\"x\"=hex(2):43,e9,00", "REGEDIT4"), "x",
                  2, Bytes("C\xC3\xA9\0"s)},
        ValueCase{"REGEDIT4 in UTF-8", OneValueFile("\"p\"=\"Caf\xC3\xA9\"", "REGEDIT4"), "p", 1,
                  Bytes("Caf\xC3\xA9\0"s)},
        ValueCase{"REGEDIT4 UTF-8 hex text", OneValueFile("\"x\"=hex(1):c3,a9,00", "REGEDIT4"), "x",
                  1, Bytes("\xC3\xA9\0"s)},
        ValueCase{"REGEDIT4 UTF-8 only in part",
                  OneValueFile("\"a\"=\"\xC3\xA9\"\r\n\"b\"=hex(1):e9,00", "REGEDIT4"), "a", 1,
                  Bytes("\xC3\x83\xC2\xA9\0"s)},
        ValueCase{"version 5 bytes as they are", OneValueFile("\"p\"=\"Caf\xE9\""), "p", 1,
                  Bytes("Caf\xE9\0"s)},
        ValueCase{"UTF-8 byte-order mark", "\xEF\xBB\xBF" + OneValueFile("\"v\"=\"\xC3\xA9\""), "v",
                  1, Bytes("\xC3\xA9\0"s)},
        // A text value ends at its first NUL, as programs reading the registry take it; a list
        // of texts keeps its NULs.
        ValueCase{"text with trailing NULs, version 5",
                  OneValueFile("\"t\"=hex(1):42,00,42,00,00,00,00,00,00,00"), "t", 1,
                  Bytes("BB\0"s)},
        ValueCase{"text with NULs inside, REGEDIT4",
                  OneValueFile("\"t\"=hex(1):42,42,00,78,00", "REGEDIT4"), "t", 1, Bytes("BB\0"s)},
        ValueCase{"expand string with NULs inside, version 5",
                  OneValueFile("\"p\"=hex(2):2f,00,64,00,00,00,2f,00,78,00,00,00"), "p", 2,
                  Bytes("/d\0"s)},
        ValueCase{"text with a NUL byte in its quotes",
                  OneValueFile("\"t\"=\"BB\0/x\""s, "REGEDIT4"), "t", 1, Bytes("BB\0"s)}),
    testing::kCaseName);

// The file as regedit writes it: UTF-16LE with a byte-order mark.
std::string Utf16Le(std::string_view ascii) {
  std::string out = "\xFF\xFE";
  // Each character becomes one little-endian unit, so B turns into 42 00. This is right only for
  // ASCII: the two UTF-8 bytes of an accented letter would become two separate units.
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

// The content is that of the first value case, so the result must not depend on the file's
// encoding.
TEST(RegFileTest, ReadsUtf16LeFiles) {
  const RegFile file = RegFile::Parse(Utf16Le(OneValueFile("\"install_type\"=\"BB\"")), "test.reg");
  const RegFile::Key* key = file.FindKey(kKey);
  ASSERT_NE(key, nullptr);
  const RegValue* value = RegFile::FindValue(*key, "install_type");
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->data, Bytes(std::string_view("BB\0", 3)));
}

TEST(RegFileTest, KeysMatchWithoutCaseAndImplyTheirAncestors) {
  const RegFile file = RegFile::Parse(OneValueFile("\"v\"=\"x\""), "test.reg");
  EXPECT_NE(file.FindKey("hkey_current_user\\SOFTWARE\\ostrowickware\\tarnova"), nullptr);
  // A trailing backslash in the lookup path is ignored. The deep-key test below leans on this as
  // well.
  EXPECT_NE(file.FindKey(std::string(kKey) + "\\"), nullptr);
  EXPECT_NE(file.FindKey("HKEY_CURRENT_USER\\Software\\Ostrowickware"), nullptr);
  EXPECT_NE(file.FindKey("HKEY_CURRENT_USER"), nullptr);
  // A lookup must match whole path components; Ostrowick is only the beginning of one.
  EXPECT_EQ(file.FindKey("HKEY_CURRENT_USER\\Software\\Ostrowick"), nullptr);
  EXPECT_EQ(file.FindKey(std::string(kKey) + "\\Sub"), nullptr);
}

TEST(RegFileTest, ReadsWindows1252KeyPathsAsUtf8) {
  const RegFile file =
      RegFile::Parse("REGEDIT4\r\n[HKEY_CURRENT_USER\\Caf\xE9]\r\n\"v\"=\"x\"\r\n", "test.reg");
  EXPECT_NE(file.FindKey("HKEY_CURRENT_USER\\Caf\xC3\xA9"), nullptr);
  // Lookups take UTF-8, so the raw byte from the file no longer finds the key.
  EXPECT_EQ(file.FindKey("HKEY_CURRENT_USER\\Caf\xE9"), nullptr);
}

// Entries take effect in file order: `gone` is set before its `=-` line removes it, and the keys
// exist before the `[-...]` line.
TEST(RegFileTest, HonoursDeletions) {
  const RegFile file = RegFile::Parse(
      "REGEDIT4\n"
      "[HKEY_CURRENT_USER\\A]\n\"keep\"=\"1\"\n\"gone\"=\"2\"\n\"gone\"=-\n"
      "[HKEY_CURRENT_USER\\A\\B]\n[HKEY_CURRENT_USER\\A\\B\\C]\n[HKEY_CURRENT_USER\\AB]\n"
      "[-HKEY_CURRENT_USER\\A\\B]\n",
      "test.reg");
  const RegFile::Key* a = file.FindKey("HKEY_CURRENT_USER\\A");
  ASSERT_NE(a, nullptr);
  EXPECT_NE(RegFile::FindValue(*a, "keep"), nullptr);
  EXPECT_EQ(RegFile::FindValue(*a, "gone"), nullptr);
  EXPECT_EQ(file.FindKey("HKEY_CURRENT_USER\\A\\B"), nullptr);
  // Deleting a key takes its subkeys along, even one with a header of its own.
  EXPECT_EQ(file.FindKey("HKEY_CURRENT_USER\\A\\B\\C"), nullptr);
  // AB is a sibling of A, not a key below it, so deleting A\B must leave it alone.
  EXPECT_NE(file.FindKey("HKEY_CURRENT_USER\\AB"), nullptr);
}

// X has no header of its own and exists only as an ancestor of Z. It must outlive the deletion of
// everything below it.
TEST(RegFileTest, DeletingASubkeyKeepsItsParent) {
  const RegFile file = RegFile::Parse(
      "REGEDIT4\n[HKEY_CURRENT_USER\\X\\Y\\Z]\n[-HKEY_CURRENT_USER\\X\\Y]\n", "test.reg");
  EXPECT_NE(file.FindKey("HKEY_CURRENT_USER\\X"), nullptr);
  EXPECT_EQ(file.FindKey("HKEY_CURRENT_USER\\X\\Y"), nullptr);
}

// The path is 17 + 4000 * 2 = 8017 bytes long and the file 8037. Storing the full path of each
// ancestor would take about 16 MB, so the bound holds only if the levels share their common
// beginnings.
TEST(RegFileTest, DeepKeysCostMemoryInLineWithTheFile) {
  std::string path = "HKEY_CURRENT_USER";
  for (int depth = 0; depth < 4000; ++depth) path += "\\k";
  const std::string content = "REGEDIT4\n[" + path + "]\n\"v\"=\"x\"\n";
  const RegFile file = RegFile::Parse(content, "deep.reg");
  EXPECT_LE(file.StoredPathBytes(), content.size());
  const RegFile::Key* key = file.FindKey(path);
  ASSERT_NE(key, nullptr);
  EXPECT_NE(RegFile::FindValue(*key, "v"), nullptr);
  // Half the path is 4008 bytes: the root, 1995 levels and a trailing backslash, which the lookup
  // ignores.
  EXPECT_NE(file.FindKey(path.substr(0, path.size() / 2)), nullptr);
  EXPECT_EQ(file.FindKey(path + "\\k"), nullptr);
}

// One faulty input and two pieces of text that the error message must contain.
struct MalformedCase {
  const char* label;
  std::string file;
  const char* where;  // file and line
  const char* what;
};

class RegFileMalformedTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(RegFileMalformedTest, NamesFileAndLine) {
  const MalformedCase& c = GetParam();
  // Caught by hand rather than with EXPECT_THROW, since the message is what is checked. An
  // exception of another type passes the handler and fails the test.
  try {
    RegFile::Parse(c.file, "settings.reg");
    FAIL() << "parsed without complaint";
  } catch (const RegFileError& error) {
    EXPECT_THAT(error.what(), HasSubstr(c.where));
    EXPECT_THAT(error.what(), HasSubstr(c.what));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RegFileMalformedTest,
    ::testing::Values(
        MalformedCase{"empty file", "", "settings.reg:1:", "no header"},
        MalformedCase{"wrong header", "REGEDIT5\r\n", "settings.reg:1:", "not a registry file"},
        MalformedCase{"value outside a key", "REGEDIT4\r\n\"v\"=\"x\"\r\n",
                      "settings.reg:2:", "outside a key"},
        MalformedCase{"unclosed key", "REGEDIT4\r\n[HKEY_CURRENT_USER\\A\r\n",
                      "settings.reg:2:", "']'"},
        MalformedCase{"stray line", OneValueFile("what is this"), "settings.reg:4:", "expected"},
        MalformedCase{"unclosed text", OneValueFile("\"v\"=\"x"),
                      "settings.reg:4:", "closing quotation"},
        MalformedCase{"unknown escape", OneValueFile(R"("v"="a\tb")"),
                      "settings.reg:4:", "unknown escape"},
        MalformedCase{"text after the text", OneValueFile("\"v\"=\"x\" y"),
                      "settings.reg:4:", "after the closing"},
        MalformedCase{"missing =", OneValueFile("\"v\" \"x\""), "settings.reg:4:", "'='"},
        MalformedCase{"long dword", OneValueFile("\"v\"=dword:123456789"),
                      "settings.reg:4:", "dword"},
        MalformedCase{"bad byte", OneValueFile("\"v\"=hex:0g"), "settings.reg:4:", "byte list"},
        MalformedCase{"three-digit byte", OneValueFile("\"v\"=hex:100"),
                      "settings.reg:4:", "byte list"},
        MalformedCase{"trailing comma", OneValueFile("\"v\"=hex:01,"),
                      "settings.reg:4:", "end with a comma"},
        MalformedCase{"continued to the end", OneValueFile("\"v\"=hex:01,\\"),
                      "settings.reg:4:", "past the end"},
        MalformedCase{"bad type", OneValueFile("\"v\"=hex(z):01"), "settings.reg:4:", "hex(N)"},
        MalformedCase{"unknown data", OneValueFile("\"v\"=qword:1"),
                      "settings.reg:4:", "unknown value data"},
        MalformedCase{"odd UTF-16 text value", OneValueFile("\"v\"=hex(2):41,00,00"),
                      "settings.reg:4:", "UTF-16LE"},
        MalformedCase{"broken UTF-16 file",
                      "\xFF\xFE"
                      "R\0E\0\n\0\x00\xD8"s,
                      "settings.reg:2:", "UTF-16LE"},
        MalformedCase{"big-endian file", "\xFE\xFF", "settings.reg:1:", "big-endian"},
        MalformedCase{"fault in a Windows-1252 file", OneValueFile("\"v\"=\"a\\\xE9\"", "REGEDIT4"),
                      "settings.reg:4:", "unknown escape \\\xC3\xA9"}),
    testing::kCaseName);

// Not the same as an empty file, which Parse rejects for lacking a header. Here nothing is thrown
// and not even the root key is found.
TEST(RegFileTest, MissingFileIsAnEmptyRegistry) {
  const RegFile file = RegFile::Load("/nonexistent/registry.reg");
  EXPECT_EQ(file.FindKey("HKEY_CURRENT_USER"), nullptr);
}

// Only a missing file counts as an empty registry. The path here exists but is a folder, and the
// message carries no line number because no line was reached.
TEST(RegFileTest, UnreadableFileIsAnError) {
  try {
    RegFile::Load("/");
    FAIL() << "a folder was read as a file";
  } catch (const RegFileError& error) {
    EXPECT_THAT(error.what(), HasSubstr("/: cannot be read"));
  }
}

TEST(RegFileTest, LoadsTheFixtureFiles) {
  // Both encodings must yield the same values. A failed ASSERT leaves the whole test, so the
  // second file is then not tried.
  for (const char* name : {"utf8.reg", "utf16le.reg"}) {
    SCOPED_TRACE(name);
    const RegFile file = RegFile::Load(std::string(TARNOVA_FIXTURES) + "/reg/" + name);
    const RegFile::Key* key = file.FindKey(kKey);
    ASSERT_NE(key, nullptr);
    const RegValue* value = RegFile::FindValue(*key, "install_type");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->data, Bytes(std::string_view("BB\0", 3)));
    const RegValue* path = RegFile::FindValue(*key, "data_path");
    ASSERT_NE(path, nullptr);
    // The length 17 counts the 16 characters of the path, with its final backslash, and the
    // closing NUL.
    EXPECT_EQ(path->data, Bytes(std::string_view("C:\\Tarnova Data\\\0", 17)));
  }
}

}  // namespace
}  // namespace tarnova
