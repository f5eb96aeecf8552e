// Small facts about text that several floors share.
#pragma once

#include <string>
#include <string_view>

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

}  // namespace tarnova
