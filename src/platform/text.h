// Small facts about text that several floors share.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarnova {

// The end of every line the add-in writes.
inline constexpr char kCrLf[] = "\r\n";

// ASCII letters folded to lower case, every other byte as it is: the comparison the registry
// and the record set's column names use, whatever the code page.
inline char FoldAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = FoldAscii(c);
  return lower;
}

// The lines of text whose lines end with CR LF, without their ends; a last line without one is
// a line too. An LF alone ends no line.
inline std::vector<std::string> CrLfLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t end; (end = text.find(kCrLf, at)) != std::string_view::npos; at = end + 2) {
    lines.emplace_back(text.substr(at, end - at));
  }
  if (at < text.size()) lines.emplace_back(text.substr(at));
  return lines;
}

}  // namespace tarnova
