// The Win32 System on its own, against Wine's registry, file system and window manager: the
// Windows contracts it keeps and the run-time errors it turns Windows' failures into.

#include "win32/win32_system.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/registry.h"
#include "wine_support.h"

namespace tarnova::wine {
namespace {

using win32::FileError;
using win32::Win32System;

constexpr const char* kTestKey = "Software\\Ostrowickware\\TarnovaWineTest";

// The number of the failure `action` throws, or 0 when it throws nothing.
template <class Action>
int32_t FailureNumber(Action&& action) {
  try {
    action();
  } catch (const Error& failure) {
    return failure.number();
  }
  return 0;
}

class Win32SystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = FreshFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }

  std::string folder_;
  Win32System system_{nullptr};
};

TEST_F(Win32SystemTest, RegistryQueriesKeepTheWindowsContract) {
  DeleteTree(HKEY_CURRENT_USER, kTestKey);
  const std::string long_text(3000, 'x');
  WriteString(HKEY_CURRENT_USER, kTestKey, "short", "abc");
  WriteString(HKEY_CURRENT_USER, kTestKey, "long", long_text);
  HKEY key = nullptr;
  RegCreateKeyExA(HKEY_CURRENT_USER, kTestKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                  nullptr);
  const DWORD one = 1;
  RegSetValueExA(key, "number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof(one));
  RegCloseKey(key);

  RegistryKeyHandle opened = 0;
  ASSERT_EQ(system_.OpenRegistryKey(kHkeyCurrentUser, kTestKey, &opened), kRegistrySuccess);
  std::vector<uint8_t> buffer(1024);
  uint32_t type = 0;
  uint32_t size = 1024;
  EXPECT_EQ(system_.QueryRegistryValue(opened, "short", &type, buffer.data(), &size),
            kRegistrySuccess);
  EXPECT_EQ(type, kRegSz);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()), 3), "abc");

  size = 1024;
  EXPECT_EQ(system_.QueryRegistryValue(opened, "long", &type, buffer.data(), &size),
            kRegistryMoreData);
  EXPECT_EQ(type, kRegSz);
  EXPECT_GE(size, 3001u);

  type = 77;
  size = 1024;
  EXPECT_NE(system_.QueryRegistryValue(opened, "absent", &type, buffer.data(), &size),
            kRegistrySuccess);
  EXPECT_EQ(type, 77u);
  system_.CloseRegistryKey(opened);

  EXPECT_EQ(system_.OpenRegistryKey(kHkeyCurrentUser, std::string(kTestKey) + "\\absent", &opened),
            kRegistryFileNotFound);
  EXPECT_EQ(system_.LastSystemError(), GetLastError());

  // Through the add-in's reader: the long text whole after the second query, the number as one.
  EXPECT_EQ(RegistryValueText(
                ReadRegistryValue(system_, kHkeyCurrentUser, kTestKey, "long", std::nullopt)),
            long_text);
  EXPECT_EQ(ReadRegistryValue(system_, kHkeyCurrentUser, kTestKey, "number", std::nullopt),
            RegistryValue(int32_t{1}));
  DeleteTree(HKEY_CURRENT_USER, kTestKey);
}

TEST_F(Win32SystemTest, TheDocumentsFolderIsTheShellsOwn) {
  char expected[MAX_PATH] = {};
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
  SetFileAttributesA((folder_ + "hidden.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
  SetFileAttributesA((folder_ + "system.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(Win32SystemTest, MakeFolderCreatesTheLastLevelOnly) {
  EXPECT_EQ(FailureNumber([&] { system_.MakeFolder(folder_ + "new"); }), 0);
  EXPECT_TRUE(system_.FirstDirectoryEntry(folder_ + "new\\").has_value());
  EXPECT_EQ(FailureNumber([&] { system_.MakeFolder(folder_ + "new"); }), kPathFileAccessError);
  EXPECT_EQ(FailureNumber([&] { system_.MakeFolder(folder_ + "absent\\new"); }), kPathNotFound);
}

TEST_F(Win32SystemTest, FileFailuresBecomeRunTimeErrors) {
  const std::string locked = folder_ + "locked.txt";
  WriteWhole(locked, "kept");
  const HANDLE holder =
      CreateFileA(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);

  struct Case {
    const char* name;
    std::function<void()> action;
    int32_t number;
  };
  const Case cases[] = {
      {"read a missing file", [&] { system_.OpenForReading(folder_ + "absent.txt"); },
       kFileNotFound},
      {"read in a missing folder", [&] { system_.OpenForReading(folder_ + "absent\\a.txt"); },
       kPathNotFound},
      {"write in a missing folder",
       [&] { system_.OpenForWriting(folder_ + "absent\\a.txt", false); }, kPathNotFound},
      {"write a file another holds", [&] { system_.OpenForWriting(locked, false); },
       kPermissionDenied},
      {"replace from a missing file",
       [&] { system_.MoveIntoPlace(folder_ + "absent.txt", locked); }, kFileNotFound},
      {"remove a missing file", [&] { system_.RemoveFile(folder_ + "absent.txt"); }, kFileNotFound},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FailureNumber(c.action), c.number) << c.name;
  }
  CloseHandle(holder);
  EXPECT_EQ(ReadWhole(locked), "kept");
}

TEST_F(Win32SystemTest, WindowsErrorsMapToTheBasicNumbers) {
  struct Case {
    DWORD code;
    int32_t number;
  };
  for (const Case& c :
       {Case{ERROR_FILE_NOT_FOUND, kFileNotFound}, Case{ERROR_PATH_NOT_FOUND, kPathNotFound},
        Case{ERROR_ACCESS_DENIED, kPermissionDenied},
        Case{ERROR_SHARING_VIOLATION, kPermissionDenied}, Case{ERROR_DISK_FULL, kDiskFull},
        Case{ERROR_HANDLE_DISK_FULL, kDiskFull}, Case{ERROR_INVALID_NAME, kPathFileAccessError}}) {
    const Error failure = FileError(c.code, "C:\\x\\y.txt");
    EXPECT_EQ(failure.number(), c.number) << c.code;
    EXPECT_EQ(failure.description().rfind(
                  std::string(StandardDescription(c.number)) + ": C:\\x\\y.txt (", 0),
              0u)
        << failure.description();
  }
}

TEST_F(Win32SystemTest, WrittenFilesAppendAndReplaceInOneStep) {
  const std::string target = folder_ + "TarnovaMain.cdb";
  const std::string temporary = target + ".tmp";
  WriteWhole(target, "old");
  {
    std::unique_ptr<WritableFile> file = system_.OpenForWriting(temporary, false);
    file->Append("new ");
    file->Append(std::string(100000, 'n'));
    file->Close();
  }
  {
    std::unique_ptr<WritableFile> file = system_.OpenForWriting(temporary, true);
    file->Append(" end");
    file->Close();
  }
  system_.MoveIntoPlace(temporary, target);
  EXPECT_EQ(ReadWhole(target), "new " + std::string(100000, 'n') + " end");
  EXPECT_EQ(ReadWhole(temporary), std::nullopt);
  EXPECT_EQ(system_.ReadWholeFile(target).size(), 100008u);

  // Destroyed without Close(): what was appended still reaches the file.
  system_.OpenForWriting(temporary, false)->Append("unclosed");
  EXPECT_EQ(ReadWhole(temporary), "unclosed");
}

TEST_F(Win32SystemTest, TopLevelWindowsAreFoundByExactTitle) {
  const HWND window = CreateWindowExA(0, "STATIC", "Tarnova Plus", WS_OVERLAPPEDWINDOW, 0, 0, 100,
                                      100, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(system_.FindTopLevelWindow("Tarnova Plus"), reinterpret_cast<WindowHandle>(window));
  EXPECT_EQ(system_.FindTopLevelWindow("Tarnova Plus "), 0u);
  DestroyWindow(window);
  EXPECT_EQ(system_.FindTopLevelWindow("Tarnova Plus"), 0u);
}

TEST_F(Win32SystemTest, MonthNamesAndTimeComeFromTheSystem) {
  for (int month = 1; month <= 12; ++month) {
    char expected[80] = {};
    GetLocaleInfoA(LOCALE_USER_DEFAULT, static_cast<LCTYPE>(LOCALE_SABBREVMONTHNAME1 + month - 1),
                   expected, sizeof(expected));
    EXPECT_EQ(system_.AbbreviatedMonthName(month), expected) << month;
  }
  EXPECT_EQ(FailureNumber([&] { system_.AbbreviatedMonthName(0); }), kInvalidProcedureCall);
  EXPECT_EQ(FailureNumber([&] { system_.AbbreviatedMonthName(13); }), kInvalidProcedureCall);

  SYSTEMTIME before;
  GetLocalTime(&before);
  const LocalTime now = system_.CurrentLocalTime();
  EXPECT_EQ(now.year, before.wYear);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
}

TEST_F(Win32SystemTest, TheLibraryPathIsTheModulesOwn) {
  char expected[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, expected, MAX_PATH);
  EXPECT_EQ(system_.LibraryPath(), expected);
  EXPECT_EQ(system_.PathSeparator(), '\\');
}

}  // namespace
}  // namespace tarnova::wine
