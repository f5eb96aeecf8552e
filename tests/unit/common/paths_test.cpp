/*
 * Checks two path helpers against a fake file system: one returns a special folder with a trailing
 * separator, the other tells whether a path or wildcard pattern matches something. They treat
 * trouble differently. The folder lookup raises an error with a number and description, while the
 * existence check answers false even when the listing underneath throws.
 */
#include "common/paths.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "platform/error.h"
#include "support/fake_system.h"

namespace tarnova {
namespace {

using testing::FakeSystem;

TEST(GetSpecialFolderPathTest, FolderFollowedByTheSeparator) {
  FakeSystem system;
  EXPECT_EQ(GetSpecialFolderPath(system, kSpecialFolderPersonal), "C:\\Users\\Ann\\Documents\\");
  // Both the separator and the folder come from the system object, so a POSIX style path results
  // without any change to the call.
  system.SetPathSeparator('/');
  system.SetDocumentsFolder("/home/ann/Documents");
  EXPECT_EQ(GetSpecialFolderPath(system, kSpecialFolderPersonal), "/home/ann/Documents/");
}

TEST(GetSpecialFolderPathTest, FailsOutsideSixteenBitsAndWithoutAFolder) {
  // The folder number must fit a signed 16-bit integer. 32768 and -32769 lie just outside and
  // overflow; 32767 passes that check and fails later because no folder belongs to it.
  const struct {
    int32_t folder;
    int32_t number;
  } cases[] = {{32768, kOverflow}, {-32769, kOverflow}, {32767, kPathNotFound}};
  FakeSystem system;
  for (const auto& c : cases)
    EXPECT_EQ(testing::ErrorNumberOf([&] { GetSpecialFolderPath(system, c.folder); }), c.number)
        << c.folder;

  // A missing folder and an empty one must fail alike; otherwise the empty one would yield a bare
  // separator as the path.
  for (const std::optional<std::string>& documents :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    system.SetDocumentsFolder(documents);
    const std::optional<Error> error =
        testing::CaughtError([&] { GetSpecialFolderPath(system, kSpecialFolderPersonal); });
    ASSERT_TRUE(error) << "a path was made without a documents folder";
    EXPECT_EQ(error->number(), kPathNotFound);
    EXPECT_EQ(error->description(), "The documents folder could not be determined");
  }
}

TEST(PathExistsTest, FilesFoldersAndWildcards) {
  FakeSystem system;
  system.AddFile("C:\\Data\\TarnovaMain.cdb", "");
  system.AddFile("C:\\Data\\hidden.txt", "");
  system.SetHidden("C:\\Data\\hidden.txt");
  const struct {
    const char* path;
    bool exists;
  } cases[] = {
      {"C:\\Data", true},
      {"C:\\Data\\", true},
      {"C:\\Data\\TarnovaMain.cdb", true},
      {"C:\\Data\\*.cdb", true},
      {"C:\\Data\\Tarnova????.cdb", true},
      {"C:\\Data\\*.txt", false},
      {"C:\\Missing", false},
      {"C:\\Missing\\", false},
      {"C:\\Data\\Other.cdb", false},
      {"", false},
      {"not a path", false},
  };
  for (const auto& c : cases) EXPECT_EQ(PathExists(system, c.path), c.exists) << c.path;
}

// A listing that fails in a way the caller does not expect, or returns an empty name.
class OddListing : public SystemWrapper {
 public:
  OddListing(System* target, bool fail) : SystemWrapper(target), fail_(fail) {}
  std::optional<std::string> FirstDirectoryEntry(const std::string&) override {
    if (fail_) throw std::runtime_error("listing failed");
    return std::string();
  }

 private:
  bool fail_;
};

// The exception is a std::runtime_error, not the program's own Error, so PathExists has to absorb
// foreign exceptions too. An empty entry name counts as no match.
TEST(PathExistsTest, NeverFails) {
  FakeSystem system;
  for (bool fail : {true, false}) {
    OddListing odd(&system, fail);
    EXPECT_FALSE(PathExists(odd, "C:\\Users\\Ann\\Documents\\")) << fail;
  }
}

}  // namespace
}  // namespace tarnova
