// The registry of tarnova-host: a file in the regedit export format ("REGEDIT4" or "Windows
// Registry Editor Version 5.00").
//
// Character sets: the texts handed on (key paths, value names, text values) are UTF-8.
// - A file with a byte-order mark is UTF-16LE (as regedit writes version 5) or UTF-8.
// - Otherwise a version 5 file is taken as UTF-8, its bytes handed on as they are.
// - Otherwise a REGEDIT4 file is in the ANSI code page, read as Windows-1252 (the western one)
//   and converted; only a file that is well-formed UTF-8 throughout, the bytes of its hex(1),
//   hex(2) and hex(7) values included, is taken as UTF-8 (one written by hand, or plain ASCII).
//
// What a file may hold, line by line (blank lines and lines beginning with ';' are ignored):
//   [HKEY_CURRENT_USER\Software\Vendor\Product]   a key; [-KEY] deletes a key and its subkeys
//   "name"="text"      REG_SZ; the escapes are \\, \", \n (line feed) and \r (carriage return)
//   "name"=dword:1f    REG_DWORD, 1 to 8 hexadecimal digits
//   "name"=hex:00,ff   REG_BINARY; hex(N): a value of type N (hexadecimal), e.g. hex(2), hex(7)
//   "name"=-           deletes the value
// A byte list may go on over several lines, each but the last ending with a backslash.
// In a version 5 file the bytes of hex(1), hex(2) and hex(7) values are UTF-16LE, as regedit
// writes them, and in a REGEDIT4 file they are in the file's code page; they are stored as
// UTF-8, the form every other text of the file takes here, so that a value reads back the same
// whichever way it was written. A REG_SZ or REG_EXPAND_SZ value ends at its first NUL, as
// programs reading the registry take it ("BB" followed by NULs is "BB").
//
// Key paths and value names match without regard to ASCII letter case. A key implies its
// ancestors, as in the real registry.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarnova {

// A file that cannot be read or does not follow the format; what() names the file and, for a
// format fault, the line: "FILE:LINE: what".
class RegFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RegValue {
  uint32_t type = 0;
  std::vector<uint8_t> data;
};

class RegFile {
 public:
  struct Key {
    // By lower-cased name; the default value has the empty name.
    std::map<std::string, RegValue> values;
  };

  // Parses the content of a file; `file_name` is used in error messages only.
  static RegFile Parse(std::string_view content, const std::string& file_name);
  // Reads and parses `path`. A missing file is an empty registry, in which no key can be opened.
  static RegFile Load(const std::string& path);

  // The key at `path` (e.g. "HKEY_CURRENT_USER\Software\X"), or null when it does not exist.
  const Key* FindKey(std::string_view path) const;
  // The value `name` of `key`, or null.
  static const RegValue* FindValue(const Key& key, std::string_view name);
  // The bytes of the key paths held, which stay within the size of the file parsed.
  size_t StoredPathBytes() const;

 private:
  // By lower-cased full path without a trailing backslash: the keys the file names; their
  // ancestors are implied.
  std::map<std::string, Key> keys_;

  friend class RegFileParser;
};

}  // namespace tarnova
