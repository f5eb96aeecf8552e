/*
 * Finds the user's documents folder by reading a small configuration file and picking one quoted
 * assignment out of it. The reader of the environment settles the path, loads the whole file into
 * memory and hands the text to the parser, which goes through it line by line and keeps the last
 * usable value. The parsing touches neither the environment nor the disk, so it can be run on any
 * text. Every failure ends in nullopt.
 */
#include "posix/user_dirs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tarnova {

namespace {

// The file is a few lines; anything far larger is not one xdg-user-dirs-update wrote.
constexpr size_t kMaxFileSize = 1 << 16;

constexpr std::string_view kSpaces = " \t";
constexpr std::string_view kHome = "$HOME";

// The value of one line "NAME=\"...\"" for `name`, unescaped; nullopt for any other line.
std::optional<std::string> QuotedAssignment(std::string_view line, std::string_view name) {
  const size_t first = line.find_first_not_of(kSpaces);
  if (first == std::string_view::npos) return std::nullopt;
  line.remove_prefix(first);
  // The name must be followed directly by =" with no blanks between. The starts_with test comes
  // first because substr would throw on a line shorter than the name.
  if (!line.starts_with(name) || line.substr(name.size()).substr(0, 2) != "=\"") {
    return std::nullopt;
  }
  line.remove_prefix(name.size() + 2);
  std::string value;
  size_t i = 0;
  // Stops at the first quotation mark that is not escaped. The text a\$b gives a$b, while in a\nb
  // the backslash stays.
  for (; i < line.size() && line[i] != '"'; ++i) {
    // As in the shell's double quotation marks: other backslashes are themselves.
    if (line[i] == '\\' && i + 1 < line.size() &&
        std::string_view("$`\"\\").find(line[i + 1]) != std::string_view::npos) {
      ++i;
    }
    value.push_back(line[i]);
  }
  // The line ended without a closing quotation mark.
  if (i == line.size()) return std::nullopt;
  const std::string_view rest = line.substr(i + 1);
  const size_t after = rest.find_first_not_of(kSpaces);
  // Only blanks or a # comment may follow the closing mark; "/a"b is refused.
  if (after != std::string_view::npos && rest[after] != '#') return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> UserDirFromFile(std::string_view content, std::string_view name,
                                           const std::string& home) {
  std::optional<std::string> found;
  while (!content.empty()) {
    const size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::optional<std::string> value = QuotedAssignment(line, name);
    if (!value) continue;
    const std::string_view text = *value;
    // The character after $HOME is checked so that $HOMEX/a is not expanded. With home /home/u,
    // $HOME/Documents becomes /home/u/Documents. A value that is neither this nor absolute leaves
    // an earlier find in place.
    if (text.starts_with(kHome) && (text.size() == kHome.size() || text[kHome.size()] == '/')) {
      if (home.empty()) continue;
      found = home + std::string(text.substr(kHome.size()));
    } else if (text.starts_with('/')) {
      found = std::move(value);
    }
  }
  return found;
}

std::optional<std::string> UserDirsDocumentsFolder() {
  const char* home_env = std::getenv("HOME");
  const std::string home = home_env != nullptr ? home_env : "";
  std::string config;
  // An XDG_CONFIG_HOME that is set but empty counts as unset.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg) {
    config = xdg;
  } else if (!home.empty()) {
    config = home + "/.config";
  } else {
    return std::nullopt;
  }
  const std::string path = config + "/user-dirs.dirs";
  // Not blocking on a FIFO, and reading no more than such a file can hold.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::string content;
  bool readable = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                  static_cast<size_t>(info.st_size) <= kMaxFileSize;
  if (readable) {
    content.resize(static_cast<size_t>(info.st_size));
    size_t got = 0;
    while (got < content.size()) {
      const ssize_t n = read(fd, content.data() + got, content.size() - got);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        readable = false;
        break;
      }
      got += static_cast<size_t>(n);
    }
    // The file may have become shorter since fstat; only the bytes read are kept.
    content.resize(got);
  }
  close(fd);
  if (!readable) return std::nullopt;
  return UserDirFromFile(content, "XDG_DOCUMENTS_DIR", home);
}

}  // namespace tarnova
