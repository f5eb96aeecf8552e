// The Win32 System on its own, against Wine's registry, file system and window manager: the
// Windows contracts it keeps and the run-time errors it turns Windows' failures into.

#include "win32/win32_system.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/registry.h"
#include "platform/error.h"
#include "platform/replace_whole.h"
#include "support/file_contract.h"
#include "support/registry_contract.h"
#include "wine_support.h"

namespace tarnova::wine {
namespace {

using win32::FileError;

// Shared by the tests that write to the registry; each deletes the tree before it starts and again
// at its end.
constexpr const char* kTestKey = "Software\\Ostrowickware\\TarnovaWineTest";

// The names of the files in `folder`, in order.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA entry;
  const HANDLE find = FindFirstFileA((folder + "*").c_str(), &entry);
  // A pattern that matches nothing also ends here, so a missing folder gives an empty list.
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) names.push_back(entry.cFileName);
  } while (FindNextFileA(find, &entry));
  FindClose(find);
  // The search promises no order, and the tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

// Makes a symbolic link, when the system can: Wine 8 reports success without making one.
bool MakeSymbolicLink(const std::string& link, const std::string& target) {
  if (!CreateSymbolicLinkA(link.c_str(), target.c_str(), 0)) return false;
  // These are the attributes of the link itself, not of its target, so a link to a missing file
  // passes this check too.
  const DWORD attributes = GetFileAttributesA(link.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return true;
  }
  std::fprintf(stderr, "No symbolic links on this system: the cases with links are not run\n");
  return false;
}

// The number of the failure `action` throws, or 0 when it throws nothing.
template <class Action>
int32_t FailureNumber(Action&& action) {
  // Only Error is caught. An exception of another type leaves this function and fails the test
  // that called it.
  try {
    action();
  } catch (const Error& failure) {
    return failure.number();
  }
  return 0;
}

// Each test gets a folder named after itself, emptied of files beforehand, and a System of its
// own. The folder's path ends in a backslash, so file names are appended to it directly.
class Win32SystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = FreshFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }

  std::string folder_;
  const std::unique_ptr<System> owned_ = win32::NewWin32System(nullptr);
  // Bound to what owned_ points at, so it has to be declared after owned_: members are initialised
  // in the order of their declaration.
  System& system_ = *owned_;
};

TEST_F(Win32SystemTest, RegistryReadsKeepTheWindowsContract) {
  DeleteTree(HKEY_CURRENT_USER, kTestKey);
  const std::string long_text(3000, 'x');
  WriteString(HKEY_CURRENT_USER, kTestKey, "name", "abc");
  WriteString(HKEY_CURRENT_USER, kTestKey, "long", long_text);
  HKEY key = nullptr;
  // WriteString stores text only, so the DWORD value is set through a key opened here.
  RegCreateKeyExA(HKEY_CURRENT_USER, kTestKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                  nullptr);
  const DWORD one = 1;
  RegSetValueExA(key, "number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof(one));
  RegCloseKey(key);

  ExpectRegistryContract(system_, kTestKey);

  // Longer than the first buffer: read whole all the same.
  const RegistryRead long_read = system_.ReadRegistry(kHkeyCurrentUser, kTestKey, "long");
  EXPECT_EQ(long_read.status, kRegistrySuccess);
  EXPECT_EQ(long_read.type, kRegSz);
  // The bytes may include the terminating zero, so the size is only bounded from below and the
  // comparison takes the first 3000.
  ASSERT_GE(long_read.bytes.size(), 3000u);
  EXPECT_EQ(std::string(long_read.bytes.begin(), long_read.bytes.begin() + 3000), long_text);

  // The key itself is missing here, not just the value: key_opened tells the two apart where the
  // status alone would not.
  const RegistryRead no_key =
      system_.ReadRegistry(kHkeyCurrentUser, std::string(kTestKey) + "\\absent", "short");
  EXPECT_FALSE(no_key.key_opened);
  EXPECT_EQ(no_key.status, kRegistryFileNotFound);
  // Both sides read the thread's last error, so no other Windows call should be put between the
  // failed read and this line.
  EXPECT_EQ(system_.LastSystemError(), GetLastError());

  // Through the add-in's reader: the long text whole, the number as one.
  EXPECT_EQ(RegistryValueText(
                ReadRegistryValue(system_, kHkeyCurrentUser, kTestKey, "long", std::nullopt)),
            long_text);
  EXPECT_EQ(ReadRegistryValue(system_, kHkeyCurrentUser, kTestKey, "number", std::nullopt),
            RegistryValue(int32_t{1}));
  DeleteTree(HKEY_CURRENT_USER, kTestKey);
}

TEST_F(Win32SystemTest, TheDocumentsFolderIsTheShellsOwn) {
  char expected[MAX_PATH] = {};
  // The folder differs by user and machine, so the expected path is asked of the shell at run
  // time.
  ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_PERSONAL, nullptr, 0, expected), S_OK);
  EXPECT_EQ(system_.SpecialFolder(kSpecialFolderPersonal), std::optional<std::string>(expected));
}

TEST_F(Win32SystemTest, DirectorySearchesSkipHiddenAndSystemEntries) {
  const std::string sub = folder_ + "sub";
  ASSERT_TRUE(CreateDirectoryA(sub.c_str(), nullptr));
  WriteWhole(folder_ + "TarnovaMain.cdb", "");
  WriteWhole(folder_ + "hidden.txt", "");
  SetFileAttributesA((folder_ + "hidden.txt").c_str(), FILE_ATTRIBUTE_HIDDEN);
  WriteWhole(folder_ + "system.txt", "");
  SetFileAttributesA((folder_ + "system.txt").c_str(), FILE_ATTRIBUTE_SYSTEM);

  struct Case {
    std::string pattern;
    std::optional<std::string> first;
  };
  // A trailing backslash searches inside the folder, whose first entry is "."; without it the
  // folder itself is the match. Names that exist but are hidden or system give nothing, just as
  // absent ones do, and so does an empty pattern.
  const Case cases[] = {
      {sub + "\\", "."},
      {sub, "sub"},
      {folder_ + "TarnovaMain.cdb", "TarnovaMain.cdb"},
      {folder_ + "*.cdb", "TarnovaMain.cdb"},
      {folder_ + "hidden.txt", std::nullopt},
      {folder_ + "system.txt", std::nullopt},
      {folder_ + "absent", std::nullopt},
      {folder_ + "absent\\", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(system_.FirstDirectoryEntry(c.pattern), c.first) << c.pattern;
  }
  // Plain attributes again, so that a later run can overwrite or delete what is left here.
  SetFileAttributesA((folder_ + "hidden.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
  SetFileAttributesA((folder_ + "system.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(Win32SystemTest, MakeFolderCreatesTheLastLevelOnly) {
  EXPECT_EQ(FailureNumber([&] { system_.MakeFolder(folder_ + "new"); }), 0);
  // The trailing backslash makes this look inside "new", which succeeds only if it is a folder.
  EXPECT_TRUE(system_.FirstDirectoryEntry(folder_ + "new\\").has_value());
  // A second call for the same name fails instead of accepting the folder that is there, so a
  // caller that doesn't know whether it exists has to look first.
  EXPECT_EQ(FailureNumber([&] { system_.MakeFolder(folder_ + "new"); }), kPathFileAccessError);
  // Neither level exists: the missing parent is reported and not made.
  EXPECT_EQ(FailureNumber([&] { system_.MakeFolder(folder_ + "absent\\new"); }), kPathNotFound);
}

TEST_F(Win32SystemTest, FileFailuresBecomeRunTimeErrors) {
  const std::string locked = folder_ + "locked.txt";
  WriteWhole(locked, "kept");
  // Sharing mode 0 keeps every other open of the file out until the handle is closed, which is
  // what makes the rewrite below fail with a permission error.
  const HANDLE holder =
      CreateFileA(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);

  struct Case {
    const char* name;
    std::function<void()> action;
    int32_t number;
  };
  // A missing file and a missing folder on the way to it carry different numbers. In the replace
  // case the source is missing and the target is locked as well; the missing source is the failure
  // reported.
  const Case cases[] = {
      {"read a missing file", [&] { system_.OpenForReading(folder_ + "absent.txt"); },
       kFileNotFound},
      {"read in a missing folder", [&] { system_.OpenForReading(folder_ + "absent\\a.txt"); },
       kPathNotFound},
      {"write in a missing folder", [&] { system_.OpenForRewriting(folder_ + "absent\\a.txt"); },
       kPathNotFound},
      {"write a file another holds", [&] { system_.OpenForRewriting(locked); }, kPermissionDenied},
      {"replace from a missing file",
       [&] { system_.MoveIntoPlace(folder_ + "absent.txt", locked); }, kFileNotFound},
      {"remove a missing file", [&] { system_.RemoveFile(folder_ + "absent.txt"); }, kFileNotFound},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FailureNumber(c.action), c.number) << c.name;
  }
  // Closed before the check, since ReadWhole could not open the file while this handle shares
  // nothing. The content shows that neither the refused rewrite nor the failed replacement touched
  // it.
  CloseHandle(holder);
  EXPECT_EQ(ReadWhole(locked), "kept");
}

TEST_F(Win32SystemTest, WindowsErrorsMapToTheBasicNumbers) {
  struct Case {
    DWORD code;
    int32_t number;
  };
  // Several Windows codes share one number: access denied, a sharing violation and a failed
  // removal of the replaced file all become kPermissionDenied, and both disk-full codes become
  // kDiskFull.
  for (const Case& c :
       {Case{ERROR_FILE_NOT_FOUND, kFileNotFound}, Case{ERROR_PATH_NOT_FOUND, kPathNotFound},
        Case{ERROR_ACCESS_DENIED, kPermissionDenied},
        Case{ERROR_SHARING_VIOLATION, kPermissionDenied},
        Case{ERROR_UNABLE_TO_REMOVE_REPLACED, kPermissionDenied}, Case{ERROR_DISK_FULL, kDiskFull},
        Case{ERROR_HANDLE_DISK_FULL, kDiskFull}, Case{ERROR_INVALID_NAME, kPathFileAccessError}}) {
    const Error failure = FileError(c.code, "C:\\x\\y.txt");
    EXPECT_EQ(failure.number(), c.number) << c.code;
    // Only the start is fixed: the standard text, the path and an opening bracket. What stands in
    // the brackets is left open.
    EXPECT_EQ(failure.description().rfind(
                  std::string(StandardDescription(c.number)) + ": C:\\x\\y.txt (", 0),
              0u)
        << failure.description();
  }
}

TEST_F(Win32SystemTest, WrittenFilesAppendAndReplaceInOneStep) {
  const std::string target = folder_ + "TarnovaMain.cdb";
  const std::string temporary = target + ".tarnova-0123456789abcdef.tmp";
  WriteWhole(target, "old");
  {
    std::unique_ptr<WritableFile> file = system_.CreateExclusive(temporary);
    file->Append("new ");
    // Large enough that a write in several pieces, or one left in a buffer, would show up in the
    // comparison below.
    file->Append(std::string(100000, 'n'));
    file->Close();
  }
  {
    // Appending goes on behind what the first, closed writer left; the exact content below would
    // show a truncation.
    std::unique_ptr<WritableFile> file = system_.OpenForAppending(temporary);
    file->Append(" end");
    file->Close();
  }
  system_.MoveIntoPlace(temporary, target);
  EXPECT_EQ(ReadWhole(target), "new " + std::string(100000, 'n') + " end");
  EXPECT_EQ(ReadWhole(temporary), std::nullopt);
  // 4 bytes of "new ", 100000 of filler and 4 of " end" make 100008.
  EXPECT_EQ(system_.ReadWholeFile(target).size(), 100008u);
  // The temporary name is gone and no backup copy of the old file stays behind.
  EXPECT_EQ(FilesIn(folder_), (std::vector<std::string>{"TarnovaMain.cdb"}));

  // Destroyed without Close(): what was appended still reaches the file.
  system_.OpenForRewriting(temporary)->Append("unclosed");
  EXPECT_EQ(ReadWhole(temporary), "unclosed");
}

// The write-back copies lines from where the load found them: a read at an offset gives the
// bytes there, fewer only at the end of the file, and none past it.
TEST_F(Win32SystemTest, AReadAtAnOffsetGivesTheBytesThere) {
  const std::string target = folder_ + "TarnovaMain.cdb";
  std::string content;
  // Counting numbers make the text differ from place to place, so a read at a wrong offset gives
  // wrong bytes. A run of one letter would hide that.
  for (int i = 0; content.size() < 100000; ++i) content += std::to_string(i) + ",";
  WriteWhole(target, content);
  std::unique_ptr<SequentialFile> file = system_.OpenForReading(target);
  char buffer[64];
  // Moves the sequential position to 4 first, so the case at offset 0 shows that ReadAt goes by
  // its own offset and not by that position.
  EXPECT_EQ(std::string(buffer, file->Read(buffer, 4)), content.substr(0, 4));
  // The third case asks for 64 bytes where 5 are left and gets 5. The fourth starts exactly at the
  // end and the last far behind it; both get 0 bytes and no error.
  const struct {
    uint64_t offset;
    size_t n;
  } cases[] = {{0, 10}, {54321, 64}, {content.size() - 5, 64}, {content.size(), 8}, {1u << 31, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    const size_t got = file->ReadAt(c.offset, buffer, c.n);
    // substr cuts the count at the end of the text by itself, but throws for a start beyond it,
    // hence the test on the offset.
    EXPECT_EQ(std::string(buffer, got),
              c.offset < content.size() ? content.substr(static_cast<size_t>(c.offset), c.n) : "");
  }
}

// The log: a viewer reads each line while the file is still open, and no line waits in a
// buffer for the close.
TEST_F(Win32SystemTest, EachAppendOfAWrittenFileReachesTheFileAtOnce) {
  const std::string log = folder_ + "synclog.txt";
  WriteWhole(log, "the last run's lines\r\n");
  std::unique_ptr<WritableFile> file = system_.OpenForRewriting(log);
  // Opening alone has emptied the file: the last run's lines are gone before the first append.
  EXPECT_EQ(ReadWhole(log), "");
  file->Append("DLL Version = 5.0.1\r\n");
  // The writer is still open here. ReadWhole shares both reading and writing, which it must do to
  // open a file that somebody is writing.
  EXPECT_EQ(ReadWhole(log), "DLL Version = 5.0.1\r\n");
  file->Append("Set pRimUtil complete\r\n");
  EXPECT_EQ(ReadWhole(log), "DLL Version = 5.0.1\r\nSet pRimUtil complete\r\n");
  // Readers only: another writer is kept out while the run writes.
  const HANDLE writer = CreateFileA(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  file->Close();

  // The log was closed above, so this second writer is not shut out by the first.
  file = system_.OpenForAppending(log);
  file->Append("Encountered an error\r\n");
  // Only the last line is compared; that the earlier ones survive an append is checked in the test
  // of written files.
  EXPECT_EQ(CrLfLines(ReadWhole(log).value_or("")).back(), "Encountered an error");
  file->Close();
}

TEST_F(Win32SystemTest, CreateExclusiveRefusesANameThatIsTaken) {
  const std::string file = folder_ + "taken.tmp";
  const std::string kept = folder_ + "kept.txt";
  WriteWhole(file, "a user's file");
  WriteWhole(kept, "kept");
  CreateDirectoryA((folder_ + "folder.tmp").c_str(), nullptr);
  // Both links are needed, so one failure leaves out both cases. The second points at a name that
  // does not exist: creating through it would make planted.txt.
  const bool links = MakeSymbolicLink(folder_ + "link.tmp", kept) &&
                     MakeSymbolicLink(folder_ + "dangling.tmp", folder_ + "planted.txt");

  struct Case {
    std::string name;
    int32_t number;
  };
  // A folder counts as a taken name just as a file does, while a missing parent folder is a
  // different failure.
  std::vector<Case> cases = {{"taken.tmp", kFileAlreadyExists},
                             {"folder.tmp", kFileAlreadyExists},
                             {"absent\\new.tmp", kPathNotFound}};
  if (links) {
    cases.push_back({"link.tmp", kFileAlreadyExists});
    cases.push_back({"dangling.tmp", kFileAlreadyExists});
  }
  for (const Case& c : cases) {
    // The append runs only if the creation wrongly succeeds. The "x" would then land in the file
    // or behind the link, where the content checks after the loop find it.
    EXPECT_EQ(FailureNumber([&] { system_.CreateExclusive(folder_ + c.name)->Append("x"); }),
              c.number)
        << c.name;
  }
  EXPECT_EQ(ReadWhole(file), "a user's file");
  EXPECT_EQ(ReadWhole(kept), "kept");
  // Nothing was created through the dangling link.
  EXPECT_EQ(ReadWhole(folder_ + "planted.txt"), std::nullopt);

  // A free name is made, written once closed.
  std::unique_ptr<WritableFile> made = system_.CreateExclusive(folder_ + "free.tmp");
  made->Append("content");
  made->Close();
  EXPECT_EQ(ReadWhole(folder_ + "free.tmp"), "content");
}

// ReplaceFile hands the new file what the old one was; the old file is only ever gone once
// the new one stands in its place.
TEST_F(Win32SystemTest, MoveIntoPlaceKeepsTheOldFilesAttributes) {
  const std::string target = folder_ + "TarnovaMain.cdb";
  const std::string temporary = target + ".tarnova-00000000000000aa.tmp";
  WriteWhole(target, "old");
  // Attributes the replacement file will not have, so that finding them afterwards proves they
  // came from the old file.
  ASSERT_TRUE(SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  ASSERT_EQ(GetFileAttributesA(target.c_str()),
            DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE});
  WriteWhole(temporary, "new");
  // Windows may mark a newly written file as archived by itself; clearing that keeps the new file
  // from bringing the expected bit along.
  ASSERT_TRUE(SetFileAttributesA(temporary.c_str(), FILE_ATTRIBUTE_NORMAL));

  system_.MoveIntoPlace(temporary, target);
  EXPECT_EQ(ReadWhole(target), "new");
  const DWORD attributes = GetFileAttributesA(target.c_str());
  // Only the two bits that were set are compared, so other attributes the system may add don't
  // matter.
  EXPECT_EQ(attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE),
            DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE})
      << attributes;
  EXPECT_EQ(FilesIn(folder_), (std::vector<std::string>{"TarnovaMain.cdb"}));
  // WriteWhole cannot overwrite a hidden file, so the attribute is not left on for a later run.
  SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);

  // Onto a name that is free.
  const std::string fresh = folder_ + "fresh.cdb";
  WriteWhole(temporary, "fresh");
  system_.MoveIntoPlace(temporary, fresh);
  EXPECT_EQ(ReadWhole(fresh), "fresh");
  EXPECT_EQ(ReadWhole(temporary), std::nullopt);
}

TEST_F(Win32SystemTest, AFailedMoveIntoPlaceLeavesBothFiles) {
  const std::string target = folder_ + "TarnovaMain.cdb";
  const std::string temporary = target + ".tarnova-00000000000000bb.tmp";
  WriteWhole(target, "old");
  WriteWhole(temporary, "new");
  // Another program has the collection open and lets nobody remove or rename it.
  const HANDLE holder = CreateFileA(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  const int32_t number = FailureNumber([&] { system_.MoveIntoPlace(temporary, target); });
  // Released before the checks, so that they see the files as they stand once the other program
  // has let go.
  CloseHandle(holder);
  // The test demands a failure but leaves its number open. What matters is that both files keep
  // their content and their names, so the move can be tried again.
  EXPECT_NE(number, 0);
  EXPECT_EQ(ReadWhole(target), "old");
  EXPECT_EQ(ReadWhole(temporary), "new");
  std::vector<std::string> files = FilesIn(folder_);
  EXPECT_EQ(files, (std::vector<std::string>{"TarnovaMain.cdb",
                                             "TarnovaMain.cdb.tarnova-00000000000000bb.tmp"}));
}

TEST_F(Win32SystemTest, ResolveLinksFollowsSymbolicLinksOnly) {
  const std::string target = folder_ + "TarnovaMain.cdb";
  WriteWhole(target, "");
  CreateDirectoryA((folder_ + "elsewhere").c_str(), nullptr);
  const std::string moved = folder_ + "elsewhere\\TarnovaMain.cdb";
  WriteWhole(moved, "");
  // Spelled otherwise than the file system spells it: a plain path keeps its spelling.
  struct Case {
    std::string path;
    std::string resolved;
  };
  // None of these is a link, so each comes back as given: a name in other letter case, a file that
  // doesn't exist and a folder. An absent path is thus no error here, unlike the link to nothing
  // at the end of the test.
  std::vector<Case> cases = {
      {folder_ + "TARNOVAMAIN.CDB", folder_ + "TARNOVAMAIN.CDB"},
      {folder_ + "absent.cdb", folder_ + "absent.cdb"},
      {folder_ + "elsewhere", folder_ + "elsewhere"},
  };
  // A chain is followed to its end: link-to-link.cdb resolves to the file in "elsewhere", not to
  // link.cdb.
  if (MakeSymbolicLink(folder_ + "link.cdb", moved) &&
      MakeSymbolicLink(folder_ + "link-to-link.cdb", folder_ + "link.cdb")) {
    cases.push_back({folder_ + "link.cdb", moved});
    cases.push_back({folder_ + "link-to-link.cdb", moved});
  }
  for (const Case& c : cases) {
    std::string resolved;
    EXPECT_EQ(FailureNumber([&] { resolved = system_.ResolveLinks(c.path); }), 0) << c.path;
    // Drive letters and names compare as Windows compares them.
    EXPECT_EQ(CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, resolved.c_str(), -1,
                             c.resolved.c_str(), -1),
              CSTR_EQUAL)
        << c.path << " -> " << resolved;
    // A path that is no link has to come back letter for letter. The comparison above ignores case
    // and would let a changed spelling through.
    if (c.path == c.resolved) {
      EXPECT_EQ(resolved, c.path);
    }
  }
  // A link to nothing has no file to write.
  if (MakeSymbolicLink(folder_ + "dangling.cdb", folder_ + "gone.cdb")) {
    EXPECT_EQ(FailureNumber([&] { system_.ResolveLinks(folder_ + "dangling.cdb"); }),
              kFileNotFound);
  }
}

TEST_F(Win32SystemTest, CheckWritableRefusesReadOnlyAndHeldFiles) {
  const std::string file = folder_ + "TarnovaMain.cdb";
  struct Case {
    const char* name;
    DWORD attributes;   // given to the file
    DWORD held_access;  // another program's handle: its access, 0 for none
    DWORD held_sharing;
    int32_t number;
    const char* why;  // in the description
  };
  // Each case sets an attribute, a foreign handle or neither. Of the handles, only the one that
  // shares writing leaves the file writable; sharing reading alone is refused like sharing
  // nothing. Hidden and archived files count as writable.
  const Case cases[] = {
      {"plain", FILE_ATTRIBUTE_NORMAL, 0, 0, 0, ""},
      {"hidden and archived", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE, 0, 0, 0, ""},
      {"read-only", FILE_ATTRIBUTE_READONLY, 0, 0, kPermissionDenied, "(read-only)"},
      {"held without sharing", FILE_ATTRIBUTE_NORMAL, GENERIC_READ, 0, kPermissionDenied, "("},
      {"held for reading only", FILE_ATTRIBUTE_NORMAL, GENERIC_READ, FILE_SHARE_READ,
       kPermissionDenied, "("},
      {"read by a viewer that lets others write", FILE_ATTRIBUTE_NORMAL, GENERIC_READ,
       FILE_SHARE_READ | FILE_SHARE_WRITE, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before may have left the file hidden or read-only, and WriteWhole could then not
    // open it. For the same reason the case's own attributes are set only after the content is
    // written.
    SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL);
    WriteWhole(file, "kept");
    ASSERT_TRUE(SetFileAttributesA(file.c_str(), c.attributes));
    HANDLE holder = INVALID_HANDLE_VALUE;
    if (c.held_access != 0) {
      holder = CreateFileA(file.c_str(), c.held_access, c.held_sharing, nullptr, OPEN_EXISTING, 0,
                           nullptr);
      ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    }
    // Stays empty when nothing is thrown, which serves both checks below: a case that should pass
    // needs it empty, and a case that should fail cannot find its prefix in an empty text.
    std::string description;
    try {
      system_.CheckWritable(file);
    } catch (const Error& failure) {
      EXPECT_EQ(failure.number(), c.number);
      description = failure.description();
    }
    // Has to come before the content check, which could not open a file held without sharing.
    if (holder != INVALID_HANDLE_VALUE) CloseHandle(holder);
    if (c.number == 0) {
      EXPECT_EQ(description, "");
    } else {
      EXPECT_EQ(description.rfind("Permission denied: " + file + " " + c.why, 0), 0u)
          << description;
    }
    EXPECT_EQ(ReadWhole(file), "kept");
  }
  SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL);
  // A file that isn't there yet is no obstacle: the check passes.
  EXPECT_EQ(FailureNumber([&] { system_.CheckWritable(folder_ + "absent.cdb"); }), 0);
}

// A file's stamp tells it from the file another program puts in its place or changes; a
// replacement that finds its target changed since it was read replaces nothing.
TEST_F(Win32SystemTest, StampsTellAChangedFileAndItIsNotReplaced) {
  const std::string path = folder_ + "TarnovaMain.cdb";
  WriteWhole(path, "first");
  FileStamp read;
  // The stamp comes from the same call as the content, so it describes the file that was actually
  // read.
  EXPECT_EQ(system_.ReadWholeFile(path, &read), "first");
  EXPECT_TRUE(read.exists);
  EXPECT_EQ(read.size, 5u);
  EXPECT_EQ(system_.StampOf(path), read);

  // "other" is as long as "first", 5 bytes, so the size alone cannot give the exchange away; the
  // stamps must differ in something else.
  WriteWhole(folder_ + "saved", "other");
  ASSERT_TRUE(MoveFileExA((folder_ + "saved").c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING));
  const FileStamp saved = system_.StampOf(path);
  EXPECT_NE(saved, read);
  EXPECT_EQ(saved.size, read.size);
  // Both the number and the description are checked, and FailureNumber would keep only the number.
  std::optional<Error> failure;
  try {
    // The stamp passed is the one from before the exchange, so the replacement must refuse and
    // leave the other program's content in place.
    ReplaceWhole(
        system_, path, [](WritableFile& out) { out.Append("the run's"); }, read);
  } catch (const Error& error) {
    failure = error;
  }
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->number(), kPathFileAccessError);
  EXPECT_NE(failure->description().find(path + " changed while the sync ran"), std::string::npos);
  EXPECT_EQ(ReadWhole(path), "other");
  // The refused replacement also leaves no temporary file behind.
  EXPECT_EQ(FilesIn(folder_), (std::vector<std::string>{"TarnovaMain.cdb"}));

  // The same call with the current stamp goes through, so it was the stale stamp that stopped the
  // first one.
  ReplaceWhole(
      system_, path, [](WritableFile& out) { out.Append("the run's"); }, saved);
  EXPECT_EQ(ReadWhole(path), "the run's");
  // A path whose folder is missing gives a stamp that says so, not an error.
  EXPECT_FALSE(system_.StampOf(folder_ + "absent\\file").exists);
}

TEST_F(Win32SystemTest, OverwritingWritesOverTheOldBytesAndCutsAtClose) {
  const std::string path = folder_ + "TarnovaMain.cdb";
  WriteWhole(path, "0123456789");
  {
    // Unlike OpenForRewriting, this keeps the old bytes: after three are written, the seven behind
    // them are still there.
    const std::unique_ptr<WritableFile> file = system_.OpenForOverwriting(path, 3);
    file->Append("abc");
    EXPECT_EQ(ReadWhole(path), "abc3456789");
  }
  // The writer was destroyed without Close(), so nothing was cut and the old tail stays.
  EXPECT_EQ(ReadWhole(path), "abc3456789");
  const std::unique_ptr<WritableFile> file = system_.OpenForOverwriting(path, 3);
  file->Append("xyz");
  // Only here does the file shrink from ten bytes to three.
  file->Close();
  EXPECT_EQ(ReadWhole(path), "xyz");
  EXPECT_EQ(FailureNumber([&] { system_.OpenForOverwriting(folder_ + "absent", 1); }),
            kFileNotFound);
  // More than the volume can take is refused before anything is written.
  EXPECT_EQ(FailureNumber([&] { system_.OpenForOverwriting(path, uint64_t{1} << 62); }), kDiskFull);
  EXPECT_EQ(ReadWhole(path), "xyz");
}

TEST_F(Win32SystemTest, FileCallsKeepTheContract) { ExpectFileContract(system_, folder_); }

// The ANSI calls take a name up to its first NUL, which would reach another file.
TEST_F(Win32SystemTest, ANameHoldingANulIsRefusedByEveryFileCall) {
  ExpectNulNamesRefused(system_, folder_);
}

// A text value stored with NULs after it (or inside): the registry hands over every byte, and
// the add-in's reader keeps all but the terminator, so that a path made of it holds a NUL and
// is refused by every file call (above) rather than cut to another file.
TEST_F(Win32SystemTest, ARegistryTextWithNulsKeepsThemAndNoFileIsReachedThroughOne) {
  DeleteTree(HKEY_CURRENT_USER, kTestKey);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kTestKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  // Three NULs follow the path, and the size passed below counts them all, so the registry stores
  // every one.
  const std::string stored = folder_ + "TarnovaMain.cdb" + std::string(3, '\0');
  RegSetValueExA(key, "data_path", 0, REG_SZ, reinterpret_cast<const BYTE*>(stored.data()),
                 static_cast<DWORD>(stored.size()));
  RegCloseKey(key);
  const std::string read = RegistryValueText(
      ReadRegistryValue(system_, kHkeyCurrentUser, kTestKey, "data_path", std::nullopt));
  // One NUL is taken off as the terminator; the other two stay in the text.
  EXPECT_EQ(read, stored.substr(0, stored.size() - 1));
  WriteWhole(folder_ + "TarnovaMain.cdb", "the collection");
  // Cut at its first NUL, this name would be the collection itself, and opening it for rewriting
  // would empty it. Hence the check of the content afterwards.
  EXPECT_EQ(FailureNumber([&] { system_.OpenForRewriting(read + "\\synclog.txt"); }),
            kBadFileNameOrNumber);
  EXPECT_EQ(ReadWhole(folder_ + "TarnovaMain.cdb"), "the collection");
  DeleteTree(HKEY_CURRENT_USER, kTestKey);
}

TEST_F(Win32SystemTest, TopLevelWindowsAreFoundByExactTitle) {
  // STATIC is a class Windows registers itself, so the test needs none of its own. Without a
  // parent the window is top-level, and it is found although it is never shown.
  const HWND window = CreateWindowExA(0, "STATIC", "Tarnova Plus", WS_OVERLAPPEDWINDOW, 0, 0, 100,
                                      100, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(system_.FindTopLevelWindow("Tarnova Plus"), reinterpret_cast<WindowHandle>(window));
  // One trailing space is enough to miss: the whole title has to match, not its beginning.
  EXPECT_EQ(system_.FindTopLevelWindow("Tarnova Plus "), 0u);
  DestroyWindow(window);
  EXPECT_EQ(system_.FindTopLevelWindow("Tarnova Plus"), 0u);
}

TEST_F(Win32SystemTest, MonthNamesAndTimeComeFromTheSystem) {
  for (int month = 1; month <= 12; ++month) {
    char expected[80] = {};
    // The twelve constants follow one another, so month 3 reads LOCALE_SABBREVMONTHNAME1 + 2. The
    // names depend on the user's locale and so are not written out here.
    GetLocaleInfoA(LOCALE_USER_DEFAULT, static_cast<LCTYPE>(LOCALE_SABBREVMONTHNAME1 + month - 1),
                   expected, sizeof(expected));
    EXPECT_EQ(system_.AbbreviatedMonthName(month), expected) << month;
  }
  // 0 and 13 are the nearest values outside the range; both are refused before any name is looked
  // up.
  EXPECT_EQ(FailureNumber([&] { system_.AbbreviatedMonthName(0); }), kInvalidProcedureCall);
  EXPECT_EQ(FailureNumber([&] { system_.AbbreviatedMonthName(13); }), kInvalidProcedureCall);

  SYSTEMTIME before;
  GetLocalTime(&before);
  const LocalTime now = system_.CurrentLocalTime();
  // The clock runs on between the two calls, so only the year is compared exactly and the month is
  // merely held to its range.
  EXPECT_EQ(now.year, before.wYear);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
}

TEST_F(Win32SystemTest, TheLibraryPathIsTheModulesOwn) {
  char expected[MAX_PATH] = {};
  // A null module means the running program, and the fixture hands NewWin32System a null module
  // too, so both name the test program.
  GetModuleFileNameA(nullptr, expected, MAX_PATH);
  EXPECT_EQ(system_.LibraryPath(), expected);
  EXPECT_EQ(system_.PathSeparator(), '\\');
}

}  // namespace
}  // namespace tarnova::wine
