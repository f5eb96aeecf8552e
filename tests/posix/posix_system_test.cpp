/*
 * Runs the System that NewPosixSystem makes against real files, environment variables and registry
 * text, and checks the values, file content and error numbers its callers get. What a test has to
 * control goes in through PosixSystemOptions before the System is made, or lies in a scratch
 * folder. Files are mostly set up and checked with plain streams, so that a fault in the System's
 * reading cannot hide one in its writing. Broader rules are left to the contract helpers, which
 * are handed a System and a place to work in.
 */
#include "posix/posix_system.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/paths.h"
#include "common/registry.h"
#include "platform/error.h"
#include "support/fake_system.h"
#include "support/file_contract.h"
#include "support/registry_contract.h"
#include "support/scratch_folder.h"

namespace tarnova {
namespace {

namespace fs = std::filesystem;
using testing::CaughtError;
using ::testing::EndsWith;
using testing::ErrorNumberOf;
using ::testing::HasSubstr;

constexpr const char* kSubkey = "Software\\Ostrowickware\\Tarnova";

void WriteFile(const std::string& path, const std::string& content) {
  // The stream is a temporary, so the file is written out and closed by the end of this statement.
  // An existing file is emptied and filled in place, so it stays the same file for a reader that
  // has it open.
  std::ofstream(path, std::ios::binary) << content;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::unique_ptr<System> SystemWithRegistry(const std::string& reg_text) {
  PosixSystemOptions options;
  options.registry = RegFile::Parse(reg_text, "test.reg");
  return NewPosixSystem(std::move(options));
}

TEST(PosixSystemRegistryTest, ReadsValuesAsTheAddInExpects) {
  const std::string long_text(3000, 'x');
  const std::unique_ptr<System> system_owner = SystemWithRegistry(
      "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Ostrowickware\\Tarnova]\n"
      "\"install_type\"=\"BB\"\n\"one\"=dword:00000001\n\"bin\"=hex:01,02\n"
      "\"long\"=\"" +
      long_text +
      "\"\n"
      "[HKEY_CURRENT_USER\\Software\\Ostrowickware\\Empty]\n");
  System& system = *system_owner;
  EXPECT_EQ(ReadRegistryValue(system, kHkeyCurrentUser, kSubkey, "install_type", std::string("na")),
            RegistryValue(std::string("BB")));
  EXPECT_EQ(ReadRegistryValue(system, kHkeyCurrentUser, kSubkey, "one"), RegistryValue(1));
  EXPECT_EQ(ReadRegistryValue(system, kHkeyCurrentUser, kSubkey, "bin"),
            RegistryValue(std::vector<uint8_t>{1, 2}));
  // A text of 3000 characters must come back whole, not cut to the size of a fixed buffer.
  EXPECT_EQ(ReadRegistryValue(system, kHkeyCurrentUser, kSubkey, "long"), RegistryValue(long_text));
  // The key exists but the value does not, which gives an empty text and not the default. The
  // default is for a key that is missing, as in the next check.
  EXPECT_EQ(ReadRegistryValue(system, kHkeyCurrentUser, "Software\\Ostrowickware\\Empty",
                              "install_type", std::string("na")),
            RegistryValue(std::string()));
  EXPECT_EQ(ReadRegistryValue(system, kHkeyCurrentUser, "Software\\Ostrowickware\\Missing",
                              "install_type", std::string("na")),
            RegistryValue(std::string("na")));
}

TEST(PosixSystemRegistryTest, FollowsTheReadContract) {
  const std::unique_ptr<System> system_owner =
      SystemWithRegistry("REGEDIT4\n[HKEY_CURRENT_USER\\K]\n\"name\"=\"abc\"\n");
  System& system = *system_owner;
  ExpectRegistryContract(system, "K");
  // A root other than the current user's is no key of the file's.
  const RegistryRead other_root = system.ReadRegistry(0x12345678u, "K", "name");
  EXPECT_FALSE(other_root.key_opened);
  // The failure is told in the result's own status, while the last system error stays 0.
  EXPECT_EQ(other_root.status, 6);
  EXPECT_EQ(system.LastSystemError(), 0u);
}

// Sets or unsets an environment variable for the scope.
class ScopedEnv {
 public:
  // The old value is copied before the change, as the pointer from getenv may not stay valid after
  // setenv. A null value unsets the variable, which differs from setting it to an empty text.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  // Kept as a pointer, so the name must outlive the object; the tests pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(PosixSystemFolderTest, DocumentsFolderFromOptionXdgUserDirsOrHome) {
  struct Case {
    std::optional<std::string> option;
    const char* xdg;
    const char* user_dirs;  // the content of $XDG_CONFIG_HOME/user-dirs.dirs, or no file
    const char* home;
    std::optional<std::string> expected;
  };
  constexpr const char* kUserDirs = "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente/\"\n";
  // The sources in order are the option, XDG_DOCUMENTS_DIR, the user-dirs file and Documents under
  // HOME. A variable set to an empty text counts as not set, and a user-dirs file without the
  // documents line is passed over. With none of them there is no answer. Slashes at the end are
  // dropped: /xdg/docs// gives /xdg/docs.
  const Case cases[] = {
      {"/given/docs/", "/xdg/docs", kUserDirs, "/home/ann", "/given/docs"},
      {std::nullopt, "/xdg/docs//", kUserDirs, "/home/ann", "/xdg/docs"},
      {std::nullopt, "", kUserDirs, "/home/ann", "/home/ann/Dokumente"},
      {std::nullopt, nullptr, kUserDirs, "/home/ann", "/home/ann/Dokumente"},
      {std::nullopt, nullptr, "XDG_MUSIC_DIR=\"$HOME/Music\"\n", "/home/ann",
       "/home/ann/Documents"},
      {std::nullopt, "", nullptr, "/home/ann", "/home/ann/Documents"},
      {std::nullopt, nullptr, nullptr, "/home/ann", "/home/ann/Documents"},
      {std::nullopt, nullptr, nullptr, nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.value_or("(none)"));
    // A new folder for each case, so that no user-dirs file is left over from the case before.
    ScratchFolder config{"posix_system_test"};
    if (c.user_dirs != nullptr) WriteFile(config / "user-dirs.dirs", c.user_dirs);
    // Set even where no file is written, to keep the settings of whoever runs the tests out of the
    // result.
    ScopedEnv config_home("XDG_CONFIG_HOME", config.path().c_str());
    ScopedEnv xdg("XDG_DOCUMENTS_DIR", c.xdg);
    ScopedEnv home("HOME", c.home);
    PosixSystemOptions options;
    options.documents_folder = c.option;
    const std::unique_ptr<System> system_owner = NewPosixSystem(std::move(options));
    System& system = *system_owner;
    EXPECT_EQ(system.SpecialFolder(kSpecialFolderPersonal), c.expected);
    // Another folder number gets no answer, even where the documents folder is known.
    EXPECT_EQ(system.SpecialFolder(0x1A), std::nullopt);
  }
}

TEST(PosixSystemFolderTest, TheUserDirsFileDefaultsToTheHomeConfigFolder) {
  ScratchFolder home{"posix_system_test"};
  fs::create_directory(home / ".config");
  WriteFile(home / ".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n");
  ScopedEnv config_home("XDG_CONFIG_HOME", nullptr);
  ScopedEnv xdg("XDG_DOCUMENTS_DIR", nullptr);
  ScopedEnv home_env("HOME", home.path().c_str());
  const std::unique_ptr<System> system_owner = NewPosixSystem(PosixSystemOptions{});
  System& system = *system_owner;
  EXPECT_EQ(system.SpecialFolder(kSpecialFolderPersonal), "/srv/docs");
  // A user-dirs "file" that is not a regular file is not read (a FIFO would block).
  fs::remove(home / ".config/user-dirs.dirs");
  ASSERT_EQ(mkfifo((home / ".config/user-dirs.dirs").c_str(), 0600), 0);
  // The same System now gives another answer, so the file is looked at on each call and not once
  // when the System is made.
  EXPECT_EQ(system.SpecialFolder(kSpecialFolderPersonal), home.path() + "/Documents");
}

TEST(PosixSystemFolderTest, GetSpecialFolderPathAddsTheSeparator) {
  PosixSystemOptions options;
  options.documents_folder = "/home/ann/Documents";
  const std::unique_ptr<System> system_owner = NewPosixSystem(std::move(options));
  System& system = *system_owner;
  EXPECT_EQ(GetSpecialFolderPath(system, kSpecialFolderPersonal), "/home/ann/Documents/");
}

TEST(PosixSystemFolderTest, FirstDirectoryEntry) {
  ScratchFolder dir{"posix_system_test"};
  WriteFile(dir / "TarnovaMain.cdb", "x");
  WriteFile(dir / ".hidden", "x");
  fs::create_directory(dir / "sub");
  const std::unique_ptr<System> system_owner = NewPosixSystem(PosixSystemOptions{});
  System& system = *system_owner;
  struct Case {
    std::string pattern;
    std::optional<std::string> expected;
  };
  // The answer is the entry's name without its folder. Case counts, and a name with a leading dot
  // is not found even when given in full. A slash at the end asks for the folder itself, which
  // answers "."; after a file it matches nothing. Brackets are plain characters, so [x] looks for
  // an entry of just that name.
  const Case cases[] = {
      {dir / "TarnovaMain.cdb", "TarnovaMain.cdb"},
      {dir / "tarnovamain.cdb", std::nullopt},
      {dir / "Tarnova*.c?b", "TarnovaMain.cdb"},
      {dir / "*.cdb", "TarnovaMain.cdb"},
      {dir / "*.txt", std::nullopt},
      {dir / "sub", "sub"},
      {dir / "sub/", "."},
      {dir.path() + "/", "."},
      {dir / "TarnovaMain.cdb/", std::nullopt},
      {dir / ".hidden", std::nullopt},
      {dir / ".hid*", std::nullopt},
      {dir / "missing/", std::nullopt},
      {dir / "missing/*", std::nullopt},
      {dir / "[x]", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(system.FirstDirectoryEntry(c.pattern), c.expected);
  }
  // A folder counts as existing with or without the slash at the end, although the two patterns
  // find different entries, "." and its name.
  EXPECT_TRUE(PathExists(system, dir.path() + "/"));
  EXPECT_TRUE(PathExists(system, dir.path()));
  EXPECT_FALSE(PathExists(system, dir / "missing/"));
}

TEST(PosixSystemFolderTest, WildcardMatch) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // A star stands for a run of characters, even an empty one, and a question mark for exactly one,
  // so a?c does not match ac. The pattern must cover the whole name: a*c leaves the d of abcd
  // over.
  const Case cases[] = {
      {"*", "", true},        {"*", "abc", true},       {"a*c", "abbbc", true},
      {"a*c", "abcd", false}, {"a?c", "abc", true},     {"a?c", "ac", false},
      {"*b*", "abc", true},   {"*.cdb", "x.cdb", true}, {"[ab]", "a", false},
      {"[ab]", "[ab]", true}, {"a**b", "ab", true},     {"abc", "ABC", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesWildcard(c.pattern, c.name), c.matches) << c.pattern << " ~ " << c.name;
  }
}

TEST(PosixSystemFolderTest, MakeFolderCreatesOneLevel) {
  ScratchFolder dir{"posix_system_test"};
  const std::unique_ptr<System> system_owner = NewPosixSystem(PosixSystemOptions{});
  System& system = *system_owner;
  system.MakeFolder(dir / "Tarnova");
  EXPECT_TRUE(fs::is_directory(dir / "Tarnova"));
  system.MakeFolder(dir / "Second/");
  EXPECT_TRUE(fs::is_directory(dir / "Second"));

  // Folders above the last one are not made on the way, so a missing parent is an error.
  const std::optional<Error> missing =
      CaughtError([&] { system.MakeFolder(dir / "no/such/folder"); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->number(), kPathNotFound);
  EXPECT_THAT(missing->description(), HasSubstr(dir / "no/such"));
  // Making a folder that is already there is an error with a number of its own, not a quiet
  // success.
  EXPECT_EQ(ErrorNumberOf([&] { system.MakeFolder(dir / "Tarnova"); }), kPathFileAccessError);
}

TEST(PosixSystemFileTest, WritesAppendsAndReads) {
  ScratchFolder dir{"posix_system_test"};
  const std::unique_ptr<System> system_owner = NewPosixSystem(PosixSystemOptions{});
  System& system = *system_owner;
  const std::string path = dir / "log.txt";
  const std::string big(200000, 'b');
  {
    std::unique_ptr<WritableFile> file = system.OpenForRewriting(path);
    file->Append("first\r\n");
    file->Append(big);
    file->Flush();
    // Read while the file is still open: after Flush, the 7 bytes of the first line and the 200000
    // of big must have arrived.
    EXPECT_EQ(ReadFile(path).size(), 7 + big.size());
    file->Close();
  }
  {
    std::unique_ptr<WritableFile> file = system.OpenForAppending(path);
    file->Append("more");
    // Destroyed without Close(): what was appended still reaches the file.
  }
  // The \r\n comes back as it was written, since line ends are not translated in either direction.
  EXPECT_EQ(system.ReadWholeFile(path), "first\r\n" + big + "more");
  system.OpenForRewriting(path)->Close();
  EXPECT_EQ(system.ReadWholeFile(path), "");
}

// The size a file had when it was opened only makes room: what the reads give is the content.
TEST(PosixSystemFileTest, AFileThatChangesSizeOnceOpenedIsReadAsItIsThen) {
  ScratchFolder dir{"posix_system_test"};
  const std::unique_ptr<System> system_owner = NewPosixSystem(PosixSystemOptions{});
  const std::string path = dir / "changing.txt";
  class Changing : public SystemWrapper {
   public:
    Changing(System* target, std::string content) : SystemWrapper(target), content_(content) {}
    // The file is opened first and rewritten in place after that, so its size dates from before
    // the change and its content from after. The test depends on ReadWholeFile opening through
    // this override.
    std::unique_ptr<SequentialFile> OpenForReading(const std::string& path) override {
      std::unique_ptr<SequentialFile> file = SystemWrapper::OpenForReading(path);
      WriteFile(path, content_);
      return file;
    }

   private:
    std::string content_;
  };
  const std::string small(1000, 's');
  const std::string large(300000, 'l');
  // If the first size were a limit, growth from 1000 to 300000 bytes would lose the end; if it
  // were the length of the result, shrinking would leave 299000 bytes too many.
  for (const auto& [before, after] : {std::pair{small, large}, std::pair{large, small}}) {
    WriteFile(path, before);
    Changing changing(system_owner.get(), after);
    EXPECT_EQ(changing.ReadWholeFile(path), after);
  }
}

TEST(PosixSystemFileTest, KeepsTheFileContract) {
  ScratchFolder dir{"posix_system_test"};
  const std::unique_ptr<System> system = NewPosixSystem(PosixSystemOptions{});
  ExpectFileContract(*system, dir.path());
}

// A system call takes a name only up to a NUL, so such a name would reach another file.
TEST(PosixSystemFileTest, ANameHoldingANulIsRefusedByEveryFileCall) {
  ScratchFolder dir{"posix_system_test"};
  const std::unique_ptr<System> system = NewPosixSystem(PosixSystemOptions{});
  ExpectNulNamesRefused(*system, dir.path());
}

// A file's stamp tells it from the file another program puts in its place or changes.
TEST(PosixSystemFileTest, TheStampOfAnOpenFileIsThatOfTheFileRead) {
  ScratchFolder dir{"posix_system_test"};
  const std::unique_ptr<System> system_owner = NewPosixSystem(PosixSystemOptions{});
  System& system = *system_owner;
  const std::string path = dir / "file";
  WriteFile(path, "first");
  const std::unique_ptr<SequentialFile> opened = system.OpenForReading(path);
  ASSERT_TRUE(opened->Stamp());
  const FileStamp first = *opened->Stamp();
  EXPECT_TRUE(first.exists);
  EXPECT_EQ(first.size, 5u);
  EXPECT_EQ(system.StampOf(path), first);
  // Written under another name while the first file still exists, so the two cannot share an
  // index. Both hold 5 bytes, so the size does not tell them apart. After the rename, opened still
  // refers to the old file.
  WriteFile(dir / "new", "other");
  fs::rename(dir / "new", path);
  // Same size, another file: the one read keeps its stamp.
  EXPECT_EQ(*opened->Stamp(), first);
  EXPECT_NE(system.StampOf(path).index, first.index);
  fs::remove(path);
  // A missing file or folder gives the default stamp and not an error, so stamps can be compared
  // without checking first.
  EXPECT_EQ(system.StampOf(path), FileStamp{});
  EXPECT_EQ(system.StampOf(dir / "no folder/file"), FileStamp{});
}

TEST(PosixSystemFileTest, OverwritingWritesOverTheOldBytesAndCutsAtClose) {
  ScratchFolder dir{"posix_system_test"};
  const std::unique_ptr<System> system_owner = NewPosixSystem(PosixSystemOptions{});
  System& system = *system_owner;
  const std::string path = dir / "file";
  WriteFile(path, "0123456789");
  {
    // The 3 is the size to which Close cuts the file. Opening cuts nothing, so the old bytes after
    // the written ones stay, and what is appended is in the file before Flush or Close.
    const std::unique_ptr<WritableFile> file = system.OpenForOverwriting(path, 3);
    file->Append("abc");
    EXPECT_EQ(ReadFile(path), "abc3456789");
    // Destroyed without Close(): nothing is cut.
  }
  EXPECT_EQ(ReadFile(path), "abc3456789");
  const std::unique_ptr<WritableFile> file = system.OpenForOverwriting(path, 3);
  file->Append("xyz");
  // This time Close runs, and the old 3456789 after the new bytes is gone.
  file->Close();
  EXPECT_EQ(ReadFile(path), "xyz");
  // Overwriting needs a file to write over and does not create one.
  EXPECT_EQ(ErrorNumberOf([&] { system.OpenForOverwriting(dir / "missing", 1); }), kFileNotFound);
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(PosixSystemFileTest, FailuresCarryTheirNumbersAndPaths) {
  ScratchFolder dir{"posix_system_test"};
  const std::unique_ptr<System> system_owner = NewPosixSystem(PosixSystemOptions{});
  System& system = *system_owner;
  WriteFile(dir / "exists", "x");
  struct Case {
    const char* label;
    std::function<void()> call;
    int32_t number;
    std::string path;
  };
  // The description has to name the path at fault, which for a move from a missing file is the
  // source. The numbers tell a missing file, kFileNotFound, from a missing folder, kPathNotFound.
  const Case cases[] = {
      {"read missing", [&] { system.OpenForReading(dir / "missing"); }, kFileNotFound,
       dir / "missing"},
      {"read folder", [&] { system.OpenForReading(dir.path()); }, kPathFileAccessError, dir.path()},
      {"write in missing folder", [&] { system.OpenForRewriting(dir / "no/file"); }, kPathNotFound,
       dir / "no/file"},
      {"replace missing", [&] { system.MoveIntoPlace(dir / "missing", dir / "exists"); },
       kFileNotFound, dir / "missing"},
      {"remove missing", [&] { system.RemoveFile(dir / "missing"); }, kFileNotFound,
       dir / "missing"},
      {"disk full",
       [&] {
         // On Linux a write to /dev/full fails for want of space. The error may come from Append
         // or, if the bytes are held back, from Close, so both belong to the call.
         std::unique_ptr<WritableFile> file = system.OpenForRewriting("/dev/full");
         file->Append("x");
         file->Close();
       },
       kDiskFull, "/dev/full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::optional<Error> error = CaughtError(c.call);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->number(), c.number);
    EXPECT_THAT(error->description(), HasSubstr(c.path));
  }
  // The failed move must leave its target as it was.
  EXPECT_EQ(ReadFile(dir / "exists"), "x");
}

TEST(PosixSystemFileTest, PermissionDenied) {
  if (geteuid() == 0) GTEST_SKIP() << "root is never denied";
  ScratchFolder dir{"posix_system_test"};
  const std::unique_ptr<System> system_owner = NewPosixSystem(PosixSystemOptions{});
  System& system = *system_owner;
  WriteFile(dir / "locked", "x");
  // Mode 0 denies reading to the owner too, so the open fails although the file exists.
  chmod((dir / "locked").c_str(), 0);
  EXPECT_EQ(ErrorNumberOf([&] { system.OpenForReading(dir / "locked"); }), kPermissionDenied);
}

TEST(PosixSystemFileTest, SyncFolderOfTellsWhetherTheFolderCouldBeSynced) {
  ScratchFolder dir{"posix_system_test"};
  // The path names a file, but what is synced is the folder holding it, so the file itself need
  // not exist.
  EXPECT_TRUE(SyncFolderOf(dir / "file"));
  EXPECT_FALSE(SyncFolderOf(dir / "missing/file"));
}

TEST(PosixSystemDesktopTest, WindowsBoxesTimeAndLibrary) {
  std::vector<std::string> boxes;
  PosixSystemOptions options;
  options.window_titles = {"Terminal", "Tarnova Plus"};
  options.show_box = [&](const std::string& title, const std::string& text, BoxIcon icon) {
    boxes.push_back(title + "|" + text + (icon == BoxIcon::kCritical ? "|critical" : "|none"));
  };
  const std::unique_ptr<System> system_owner = NewPosixSystem(std::move(options));
  System& system = *system_owner;
  // A title has to match as a whole and in case. 0 means that no window has it, and the two titles
  // must give different handles.
  EXPECT_NE(system.FindTopLevelWindow("Tarnova Plus"), 0u);
  EXPECT_NE(system.FindTopLevelWindow("Terminal"), system.FindTopLevelWindow("Tarnova Plus"));
  EXPECT_EQ(system.FindTopLevelWindow("Tarnova plus"), 0u);
  EXPECT_EQ(system.FindTopLevelWindow("Tarnova"), 0u);

  system.ShowMessageBox("Title", "Text", BoxIcon::kCritical);
  system.ShowMessageBox("T2", "", BoxIcon::kNone);
  EXPECT_EQ(boxes, (std::vector<std::string>{"Title|Text|critical", "T2||none"}));

  const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Months count from 1, so 13 is out of range and raises an error instead of wrapping round to
  // January.
  for (int m = 1; m <= 12; ++m) EXPECT_EQ(system.AbbreviatedMonthName(m), months[m - 1]);
  EXPECT_EQ(ErrorNumberOf([&] { system.AbbreviatedMonthName(13); }), kInvalidProcedureCall);

  const LocalTime now = system.CurrentLocalTime();
  // The year is given in full and months run from 1, unlike the fields of the C library's tm,
  // which count from 1900 and from 0.
  EXPECT_GE(now.year, 2000);
  EXPECT_TRUE(now.month >= 1 && now.month <= 12);

  // The path ends in the name of the running test program.
  EXPECT_THAT(system.LibraryPath(), EndsWith("/posix_system_test"));
  EXPECT_EQ(system.PathSeparator(), '/');
}

}  // namespace
}  // namespace tarnova
