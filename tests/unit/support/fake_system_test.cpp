// The fake is the ground every core test stands on, so the parts that model Windows are checked
// here against what the real systems do.
#include "support/fake_system.h"
#include "support/file_contract.h"
#include "support/registry_contract.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"

namespace tarnova::testing {
namespace {

constexpr const char* kFolder = "C:\\Data";

TEST(FakeSystemFilesTest, AppendsReachTheFileAtOnceAndOpenTruncates) {
  FakeSystem system;
  system.AddFolder(kFolder);
  const std::string path = "C:\\Data\\a.txt";
  {
    auto file = system.OpenForRewriting(path);
    file->Append("one");
    EXPECT_EQ(system.FileContent(path), "one");
    EXPECT_EQ(system.open_files(), 1);
    file->Close();
  }
  // The handle is a temporary that dies at the end of this statement without Close(), so the
  // timeline shows "drop" for it where the first handle shows "close".
  system.OpenForAppending(path)->Append("two");
  EXPECT_EQ(system.FileContent(path), "onetwo");
  system.OpenForRewriting(path).reset();
  EXPECT_EQ(system.FileContent(path), "");
  EXPECT_EQ(system.open_files(), 0);
  // A handle that was closed adds no "drop" when it goes out of scope, so each of the three opens
  // ends in exactly one of the two entries.
  EXPECT_EQ(system.timeline(),
            (std::vector<std::string>{"open-write " + path, "append " + path, "close " + path,
                                      "open-append " + path, "append " + path, "drop " + path,
                                      "open-write " + path, "drop " + path}));
}

TEST(FakeSystemFilesTest, MissingPlacesGiveTheirErrors) {
  FakeSystem system;
  system.AddFile("C:\\Data\\open.txt", "x");
  // Held to the end of the test, because the last case needs its source still open when the loop
  // runs the calls.
  auto open = system.OpenForAppending("C:\\Data\\open.txt");
  const struct {
    const char* what;
    std::function<void()> call;
    int32_t number;
  } cases[] = {
      {"write in missing folder", [&] { system.OpenForRewriting("C:\\No\\a.txt"); }, kPathNotFound},
      {"folder below missing", [&] { system.MakeFolder("C:\\No\\Sub"); }, kPathNotFound},
      {"folder that exists", [&] { system.MakeFolder("C:\\Data\\"); }, kPathFileAccessError},
      {"replace open source", [&] { system.MoveIntoPlace("C:\\Data\\open.txt", "C:\\Data\\b"); },
       kPermissionDenied},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorNumberOf(c.call), c.number) << c.what;
  // No refused call may leave a trace: the failed move keeps its source and makes no target.
  EXPECT_EQ(system.Files(), std::vector<std::string>{"C:\\Data\\open.txt"});
}

TEST(FakeSystemFilesTest, KeepsTheFileContract) {
  FakeSystem system;
  system.AddFolder(kFolder);
  // This check wants an empty folder and removes its own files again. The NUL check leaves two
  // files behind, so it has to come second.
  ExpectFileContract(system, kFolder);
  ExpectNulNamesRefused(system, kFolder);
}

TEST(FakeSystemDirectoryTest, FirstEntryFollowsTheDirectorySearch) {
  FakeSystem system;
  system.AddFile("C:\\Data\\b.cdb", "");
  system.AddFile("C:\\Data\\a.cdb", "");
  system.AddFile("C:\\Data\\secret.cdb", "");
  system.SetHidden("C:\\Data\\secret.cdb");
  system.AddFolder("C:\\Empty");
  // Without a final separator the folder itself is looked up; with one, its contents are, and "."
  // comes first except in the root. Matches come in name order, not the order added: "*.cdb" gives
  // a.cdb although b.cdb was added before it. A hidden file is not found even by its exact name.
  const struct {
    const char* pattern;
    std::optional<std::string> first;
  } cases[] = {
      {"C:\\Data", "Data"},           {"C:\\Data\\", "."},
      {"C:\\Data\\*.cdb", "a.cdb"},   {"C:\\Data\\?.cdb", "a.cdb"},
      {"C:\\Data\\b*", "b.cdb"},      {"C:\\Data\\secret.cdb", std::nullopt},
      {"C:\\Data\\c*", std::nullopt}, {"C:\\None\\", std::nullopt},
      {"C:\\Empty\\*", "."},          {"C:\\", "Data"},
      {"no separator", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(system.FirstDirectoryEntry(c.pattern), c.first) << c.pattern;
}

TEST(FakeSystemRegistryTest, ReadFollowsTheWindowsContract) {
  FakeSystem system;
  system.SetRegistryString("Software\\Vendor\\App", "name", "abc");
  ExpectRegistryContract(system, "Software\\Vendor\\App");
  // The value is absent in every case, so the status is the same and only key_opened tells an
  // existing key without the value from a missing key. The last case uses a subkey that exists,
  // but under another root.
  const struct {
    uint32_t root;
    const char* subkey;
    bool key_opened;
  } cases[] = {
      {kHkeyCurrentUser, "SOFTWARE\\vendor", true},  // a key above a value's is a key too
      {kHkeyCurrentUser, "Software\\Other", false},
      {0x80000002u, "Software\\Vendor\\App", false},
  };
  for (const auto& c : cases) {
    const RegistryRead read = system.ReadRegistry(c.root, c.subkey, "name");
    EXPECT_EQ(read.key_opened, c.key_opened) << c.subkey;
    EXPECT_EQ(read.status, kRegistryFileNotFound) << c.subkey;
  }
}

}  // namespace
}  // namespace tarnova::testing
