/*
 * Checks by a table that ParentFolder drops slashes at the end before it cuts off the last
 * component, and gives "." for a bare name and "/" at the root.
 */
#include "posix/parent_folder.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnova {
namespace {

TEST(ParentFolderTest, NamesTheFolderOfTheLastComponent) {
  struct Case {
    const char* path;
    const char* folder;
  };
  const Case cases[] = {
      {"TarnovaMain.cdb", "."},
      {"/TarnovaMain.cdb", "/"},
      {"/home/ann/h.ipd", "/home/ann"},
      {"data/h.ipd", "data"},
      {"/home/ann/Books/", "/home/ann"},
      {"Books/", "."},
      {"/", "/"},
      {"//", "/"},
      {"/home", "/"},
  };
  for (const Case& c : cases) EXPECT_EQ(ParentFolder(c.path), c.folder) << c.path;
}

}  // namespace
}  // namespace tarnova
