/*
 * Runs UserDirFromFile() over a table of file texts and checks the directory each gives, or that
 * it gives none. A line counts if its value stands in double quotation marks and begins with a
 * slash or with $HOME as a whole word, and of several such lines the last one wins.
 */
#include "posix/user_dirs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tarnova {
namespace {

TEST(UserDirsTest, ReadsTheDocumentsLineAsXdgUserDirDoes) {
  struct Case {
    const char* content;
    const char* home;
    std::optional<std::string> expected;
  };
  // In a value a backslash goes when it stands before a quotation mark, a dollar sign or another
  // backslash, and stays before other text such as the letter a. An empty home leaves $HOME
  // without a meaning, so such a line gives nothing.
  const Case cases[] = {
      {"XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n", "/home/ann", "/home/ann/Documents"},
      {"# written by xdg-user-dirs-update\r\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\r\n"
       "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\r\n",
       "/home/ann", "/home/ann/Dokumente"},
      {"XDG_DOCUMENTS_DIR=\"/srv/docs\"", "/home/ann", "/srv/docs"},
      {"  XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\" \\$x \\\\ \\a\"  # mine\n", "/home/ann",
       "/home/ann/My \"Docs\" $x \\ \\a"},
      {"XDG_DOCUMENTS_DIR=\"$HOME\"\n", "/home/ann", "/home/ann"},
      {"XDG_DOCUMENTS_DIR=\"/first\"\nXDG_DOCUMENTS_DIR=\"/second\"\n", "/home/ann", "/second"},
      // Forms the file does not use are passed over; an earlier good line stays.
      {"XDG_DOCUMENTS_DIR=\"/kept\"\nXDG_DOCUMENTS_DIR=\"Documents\"\n", "/home/ann", "/kept"},
      {"XDG_DOCUMENTS_DIR=\"$HOMEWARD/x\"\n", "/home/ann", std::nullopt},
      {"XDG_DOCUMENTS_DIR=$HOME/Documents\n", "/home/ann", std::nullopt},
      {"XDG_DOCUMENTS_DIR = \"/spaced\"\n", "/home/ann", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"/unclosed\n", "/home/ann", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"/a\" b\n", "/home/ann", std::nullopt},
      {"#XDG_DOCUMENTS_DIR=\"/commented\"\n", "/home/ann", std::nullopt},
      {"XDG_DOCUMENTS_DIRS=\"/other\"\nXDG_MUSIC_DIR=\"/music\"\n", "/home/ann", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n", "", std::nullopt},
      {"", "/home/ann", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    EXPECT_EQ(UserDirFromFile(c.content, "XDG_DOCUMENTS_DIR", c.home), c.expected);
  }
}

}  // namespace
}  // namespace tarnova
