/*
 * Helpers that make no operating-system call of their own: a whole-file read built on the virtual
 * OpenForReading and StampOf, a wildcard match and a path check. They keep no state between calls.
 */
#include "platform/system.h"

#include "platform/error.h"

namespace tarnova {

FileStamp StampOfOpened(System& system, const SequentialFile& file, const std::string& path) {
  if (std::optional<FileStamp> stamp = file.Stamp()) return *stamp;
  return system.StampOf(path);
}

std::string System::ReadWholeFile(const std::string& path, FileStamp* stamp) {
  std::unique_ptr<SequentialFile> file = OpenForReading(path);
  // Taken before the first Read, so that a change made during the reading can show in a later
  // stamp.
  if (stamp != nullptr) *stamp = StampOfOpened(*this, *file, path);
  std::string content;
  constexpr size_t kChunk = 1 << 16;
  // Room made once for the whole file: growing by pieces would copy and touch it twice over.
  if (const std::optional<uint64_t> size = file->SizeHint();
      size && *size < content.max_size() - kChunk) {
    // The spare chunk serves the final read that returns 0: 100000 bytes reserve 165536, just what
    // the third resize asks for.
    content.reserve(static_cast<size_t>(*size) + kChunk);
  }
  for (;;) {
    const size_t old_size = content.size();
    content.resize(old_size + kChunk);
    const size_t got = file->Read(content.data() + old_size, kChunk);
    content.resize(old_size + got);
    // A short read does not end the loop; only 0 does.
    if (got == 0) break;
  }
  return content;
}

bool MatchesWildcard(std::string_view pattern, std::string_view name) {
  // Greedy, with one backtrack point: the last '*' seen.
  size_t p = 0;
  size_t n = 0;
  size_t star = std::string_view::npos;
  size_t resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != std::string_view::npos) {
      // Lets the star take one more character and retries: "*ab" on "aab" fails at n = 1, then
      // matches from there.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // With the name used up, "a*" matches "a" but "a?" does not.
  return p == pattern.size();
}

void CheckPathName(const std::string& path) {
  if (path.find('\0') == std::string::npos) return;
  std::string shown;
  for (const char c : path) {
    if (c == '\0') {
      shown += "\\0";
    } else {
      shown += c;
    }
  }
  throw Error(kBadFileNameOrNumber, std::string(StandardDescription(kBadFileNameOrNumber)) + ": " +
                                        shown + " (the name holds a NUL character)");
}

}  // namespace tarnova
