#include "posix/reg_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/text.h"
#include "posix/file_bytes.h"

namespace tarnova {

namespace {

// The first significant line must equal one of these exactly, case included, once spaces and tabs
// around it are trimmed.
constexpr std::string_view kHeader4 = "REGEDIT4";
constexpr std::string_view kHeader5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view kSpaces = " \t";

std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(kSpaces);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(kSpaces);
  return text.substr(first, last - first + 1);
}

// A path of nothing but backslashes comes back empty, which KeyLine rejects and FindKey answers
// with null.
std::string_view StripTrailingBackslashes(std::string_view path) {
  while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  return path;
}

// Appends one code point in its shortest form and does no checking, so callers must keep
// surrogates and values past U+10FFFF out. For example U+20AC takes the three-byte branch and
// gives E2 82 AC.
void AppendUtf8(uint32_t code_point, std::string* out) {
  if (code_point < 0x80) {
    out->push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

// UTF-16LE to UTF-8. On a fault returns the index of the offending code unit.
std::optional<size_t> Utf16LeToUtf8(std::string_view bytes, std::string* out) {
  // An odd byte count leaves half a unit at the end, so nothing is converted and the index of that
  // half unit is returned.
  if (bytes.size() % 2 != 0) return bytes.size() / 2;
  const size_t units = bytes.size() / 2;
  out->reserve(out->size() + units);
  // Bytes go through uint8_t first, since a plain char may be signed and would spread its sign bit
  // over the upper bits.
  auto unit = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[2 * i])) |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[2 * i + 1])) << 8;
  };
  for (size_t i = 0; i < units; ++i) {
    const uint32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      // A high surrogate must be followed at once by a low one; the index returned is that of the
      // high one. What was converted before the fault stays in *out, and Parse counts line ends in
      // it.
      if (i + 1 == units) return i;
      const uint32_t low = unit(i + 1);
      if (low < 0xDC00 || low > 0xDFFF) return i;
      // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      AppendUtf8(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00), out);
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return i;
    } else {
      AppendUtf8(u, out);
    }
  }
  return std::nullopt;
}

// Whether `bytes` is well-formed UTF-8: shortest forms only, no surrogates, at most U+10FFFF.
bool IsUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<uint8_t>(bytes[i]);
    size_t length = 1;
    // The smallest code point that needs this length; anything below it is an overlong form, such
    // as E0 80 80, which decodes to 0 where three bytes start at 0x800.
    uint32_t min = 0;
    uint32_t code_point = lead;
    if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, min = 0x10000, code_point = lead & 0x07;
    } else if (lead >= 0xE0) {
      length = 3, min = 0x800, code_point = lead & 0x0F;
    } else if (lead >= 0xC2) {
      length = 2, min = 0x80, code_point = lead & 0x1F;
    } else if (lead >= 0x80) {
      return false;
    }
    // Leads above F4 fell into the three-byte branch above and are turned away here. The length
    // test also keeps the loop below from reading past a sequence cut off at the end.
    if (lead > 0xF4 || bytes.size() - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<uint8_t>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code_point = code_point << 6 | (next & 0x3F);
    }
    if (code_point < min || code_point > 0x10FFFF ||
        (code_point >= 0xD800 && code_point <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

// Windows-1252 to UTF-8. The five bytes the code page leaves undefined become the C1 controls
// of the same number, as Windows converts them.
std::string Windows1252ToUtf8(std::string_view bytes) {
  // Code points for bytes 0x80 to 0x9F. Bytes outside that range equal their code point: 0x80
  // becomes U+20AC through the table, while 0xE9 becomes U+00E9 directly.
  static constexpr uint16_t kHigh[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    AppendUtf8(byte >= 0x80 && byte < 0xA0 ? kHigh[byte - 0x80] : byte, &out);
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 1 to `max_digits` hexadecimal digits, the whole of `text`.
std::optional<uint32_t> ParseHex(std::string_view text, size_t max_digits) {
  // The callers' limits of 2 and 8 digits keep the value within a byte or 32 bits, so the shift
  // below loses nothing. Signs, spaces and a 0x prefix fail as non-digits.
  if (text.empty() || text.size() > max_digits) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    const int digit = HexDigit(c);
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  return value;
}

}  // namespace

// One pass over the lines of a decoded file.
class RegFileParser {
 public:
  // How the bytes of hex(1), hex(2) and hex(7) values in a REGEDIT4 file are taken.
  enum class AnsiText { kAsIs, kFromWindows1252 };

  // Both the text and the file name are kept by reference, so they must outlive the parser.
  RegFileParser(std::string_view text, const std::string& file_name, AnsiText ansi_text)
      : text_(text), file_name_(file_name), ansi_text_(ansi_text) {}

  // After Run: whether the header was version 5's.
  bool version5() const { return version5_; }
  // After Run: whether every text value given in bytes (hex(1), hex(2), hex(7)) of a REGEDIT4
  // file was well-formed UTF-8.
  bool text_bytes_utf8() const { return text_bytes_utf8_; }

  // Good for one call per parser, as the result is moved out of file_. The first fault ends the
  // parse with an exception, though version5() can still be asked afterwards, which Parse relies
  // on.
  RegFile Run() {
    std::string_view line;
    if (!NextSignificantLine(&line)) Fail("no header line (" + std::string(kHeader5) + ")");
    if (line == kHeader5) {
      version5_ = true;
    } else if (line != kHeader4) {
      Fail("not a registry file: the first line must be \"" + std::string(kHeader4) + "\" or \"" +
           std::string(kHeader5) + "\"");
    }
    while (NextSignificantLine(&line)) {
      // front() is valid here because NextSignificantLine skips empty lines.
      if (line.front() == '[') {
        KeyLine(line);
      } else if (line.front() == '"' || line.front() == '@') {
        ValueLine(line);
      } else {
        Fail("expected a [key], a \"name\"=value or a ; comment");
      }
    }
    return std::move(file_);
  }

 private:
  // Reports the line read last; the floor of 1 covers an empty file, where no line has been
  // counted.
  [[noreturn]] void Fail(const std::string& what) const {
    throw RegFileError(file_name_ + ":" + std::to_string(std::max<size_t>(line_number_, 1)) + ": " +
                       what);
  }

  // The next line, trimmed, without its line end; false at the end of the text.
  bool NextLine(std::string_view* line) {
    if (position_ >= text_.size()) return false;
    size_t end = text_.find('\n', position_);
    if (end == std::string_view::npos) end = text_.size();
    std::string_view raw = text_.substr(position_, end - position_);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    // May land one past the end of the text, which the check at the top allows for. Text ending in
    // a line feed therefore yields no extra empty line.
    position_ = end + 1;
    // Blank and comment lines count too, so messages give the line number an editor shows.
    ++line_number_;
    *line = Trim(raw);
    return true;
  }

  bool NextSignificantLine(std::string_view* line) {
    while (NextLine(line)) {
      if (!line->empty() && line->front() != ';') return true;
    }
    return false;
  }

  void KeyLine(std::string_view line) {
    // A lone '[' fails here, so the line has at least two characters and the length below cannot
    // wrap around.
    if (line.back() != ']') Fail("a key line must end with ']'");
    std::string_view path = line.substr(1, line.size() - 2);
    const bool remove = !path.empty() && path.front() == '-';
    if (remove) path.remove_prefix(1);
    path = StripTrailingBackslashes(Trim(path));
    if (path.empty()) Fail("empty key path");
    std::string lower = AsciiLower(path);
    auto& keys = file_.keys_;
    if (remove) {
      // The parent outlives the deletion of its subkey, though nothing else may imply it then.
      const size_t cut = lower.rfind('\\');
      // Must come before the erase: the parent may exist just because the key being deleted
      // implies it. try_emplace leaves a parent that is already stored, and its values, alone.
      if (cut != std::string::npos && cut > 0) {
        std::string parent = lower.substr(0, cut);
        if (file_.FindKey(parent) != nullptr) keys.try_emplace(std::move(parent));
      }
      keys.erase(lower);
      // The backslash keeps siblings safe: deleting a\b removes a\b\c but not a\bc. The key itself
      // is erased separately, because a sibling such as a\b-x sorts between it and its subkeys.
      const std::string prefix = lower + "\\";
      auto it = keys.lower_bound(prefix);
      while (it != keys.end() && it->first.starts_with(prefix)) it = keys.erase(it);
      // A value line after a deletion has no key to go to and fails until the next key line.
      current_ = nullptr;
      return;
    }
    // A key that appears again goes on with the values it already has, so later lines add to or
    // replace earlier ones.
    current_ = &keys[std::move(lower)];
  }

  // A quoted text at the start of `*rest`, with \\ and \" unescaped; consumes it.
  std::string QuotedText(std::string_view* rest) {
    std::string text;
    // Skips the opening quotation mark unchecked; callers have already seen it at the front.
    size_t i = 1;
    for (;; ++i) {
      if (i >= rest->size()) Fail("missing closing quotation mark");
      const char c = (*rest)[i];
      if (c == '"') break;
      if (c == '\\') {
        if (i + 1 >= rest->size()) Fail("missing closing quotation mark");
        const char next = (*rest)[++i];
        switch (next) {
          case '\\':
          case '"':
            text.push_back(next);
            break;
          case 'n':
            text.push_back('\n');
            break;
          case 'r':
            text.push_back('\r');
            break;
          default: {
            // The whole character, so that the message stays UTF-8.
            size_t length = 1;
            while (i + length < rest->size() && ((*rest)[i + length] & 0xC0) == 0x80) ++length;
            Fail("unknown escape \\" + std::string(rest->substr(i, length)) +
                 " (only \\\\, \\\", \\n and \\r are allowed)");
          }
        }
      } else {
        text.push_back(c);
      }
    }
    // Drops the closing mark as well: from "a\\b"="x" the result is a\b and ="x" is left.
    rest->remove_prefix(i + 1);
    return text;
  }

  void ValueLine(std::string_view line) {
    if (current_ == nullptr) Fail("a value outside a key");
    std::string name;
    if (line.front() == '@') {
      line.remove_prefix(1);
    } else {
      name = QuotedText(&line);
    }
    line = Trim(line);
    if (line.empty() || line.front() != '=') Fail("expected '=' after the value name");
    line = Trim(line.substr(1));
    const std::string key = AsciiLower(name);
    if (line == "-") {
      current_->values.erase(key);
      return;
    }
    current_->values[key] = EndedAtNul(ValueData(line));
  }

  // A text value ends at its first NUL, as programs that read the registry take it: "BB"
  // followed by NULs is "BB", never a text with NULs inside.
  static RegValue EndedAtNul(RegValue value) {
    if (value.type != 1 && value.type != 2) return value;
    const auto nul = std::find(value.data.begin(), value.data.end(), uint8_t{0});
    if (nul != value.data.end()) value.data.erase(nul + 1, value.data.end());
    return value;
  }

  RegValue ValueData(std::string_view data) {
    RegValue value;
    if (!data.empty() && data.front() == '"') {
      const std::string text = QuotedText(&data);
      // Comments are recognised at the start of a line alone, so "x" ; note is a fault.
      if (!Trim(data).empty()) Fail("unexpected text after the closing quotation mark");
      value.type = 1;
      value.data.assign(text.begin(), text.end());
      // The terminating zero is part of the data, so "ab" is stored as three bytes.
      value.data.push_back(0);
      return value;
    }
    constexpr std::string_view kDword = "dword:";
    if (AsciiLower(data.substr(0, kDword.size())) == kDword) {
      const std::optional<uint32_t> number = ParseHex(data.substr(kDword.size()), 8);
      if (!number) Fail("a dword: value needs 1 to 8 hexadecimal digits");
      value.type = 4;
      // Least significant byte first, whatever the machine: dword:12345678 is stored as 78 56 34
      // 12.
      for (int shift = 0; shift < 32; shift += 8) {
        value.data.push_back(static_cast<uint8_t>(*number >> shift));
      }
      return value;
    }
    const std::string lower = AsciiLower(data.substr(0, 4));
    if (lower != "hex:" && lower != "hex(") {
      Fail("unknown value data (expected \"text\", dword:, hex:, hex(N): or -)");
    }
    value.type = 3;
    // Leaves the ':' or '(' that the test above has just matched, so front() is valid.
    data.remove_prefix(3);
    if (data.front() == '(') {
      const size_t close = data.find(')');
      std::optional<uint32_t> type;
      // N is hexadecimal, so hex(10) means type 16. Without a closing parenthesis the type stays
      // unset and Fail throws before close is used again.
      if (close != std::string_view::npos) type = ParseHex(data.substr(1, close - 1), 8);
      if (!type) Fail("hex(N): needs a hexadecimal type number N");
      value.type = *type;
      data.remove_prefix(close + 1);
    }
    if (data.empty() || data.front() != ':') Fail("expected ':' after hex");
    value.data = ByteList(data.substr(1));
    const bool text_type = value.type == 1 || value.type == 2 || value.type == 7;
    if (!text_type) return value;
    // A view into value.data, which is why the conversion goes to a separate string before the
    // data is replaced.
    const std::string_view bytes(reinterpret_cast<const char*>(value.data.data()),
                                 value.data.size());
    std::string utf8;
    // The UTF-16LE bytes 41 00 00 00 become 41 00. Terminators come from the list itself; none is
    // added as for quoted text.
    if (version5_) {
      if (Utf16LeToUtf8(bytes, &utf8)) Fail("the bytes of a text value are not UTF-16LE");
    } else if (ansi_text_ == AnsiText::kFromWindows1252) {
      utf8 = Windows1252ToUtf8(bytes);
    } else {
      // Not a fault yet: Parse reads this flag and parses the file again as Windows-1252.
      if (!IsUtf8(bytes)) text_bytes_utf8_ = false;
      return value;
    }
    value.data.assign(utf8.begin(), utf8.end());
    return value;
  }

  // Comma-separated bytes, continued over lines that end with a backslash.
  std::vector<uint8_t> ByteList(std::string_view first) {
    std::vector<uint8_t> bytes;
    std::string_view part = Trim(first);
    bool more = true;
    while (more) {
      more = !part.empty() && part.back() == '\\';
      if (more) part = Trim(part.substr(0, part.size() - 1));
      while (!part.empty()) {
        const size_t comma = part.find(',');
        const std::string_view item = Trim(part.substr(0, comma));
        const std::optional<uint32_t> byte = ParseHex(item, 2);
        if (!byte) Fail("a byte list holds two hexadecimal digits per byte, separated by commas");
        bytes.push_back(static_cast<uint8_t>(*byte));
        if (comma == std::string_view::npos) {
          if (more) Fail("a continued byte list must end its line with \",\\\"");
          part = {};
        } else {
          part = Trim(part.substr(comma + 1));
          if (part.empty() && !more) Fail("a byte list must not end with a comma");
        }
      }
      // Takes the very next line, not the next significant one, so a ; comment inside a list is
      // read as bytes and fails.
      if (more && !NextLine(&part)) Fail("the byte list goes on past the end of the file");
    }
    return bytes;
  }

  std::string_view text_;
  const std::string& file_name_;
  size_t position_ = 0;
  size_t line_number_ = 0;
  AnsiText ansi_text_;
  bool version5_ = false;
  bool text_bytes_utf8_ = true;
  RegFile::Key* current_ = nullptr;
  RegFile file_;
};

RegFile RegFile::Parse(std::string_view content, const std::string& file_name) {
  std::string decoded;
  bool unicode = true;
  if (content.starts_with("\xFF\xFE")) {
    if (std::optional<size_t> bad = Utf16LeToUtf8(content.substr(2), &decoded)) {
      size_t line = 1;
      // The decoded text stops at the fault, so its line feeds tell the line.
      for (size_t i = 0; i < decoded.size(); ++i) line += decoded[i] == '\n';
      throw RegFileError(file_name + ":" + std::to_string(line) + ": not valid UTF-16LE");
    }
    // From here on content views decoded, which has to live until parsing ends.
    content = decoded;
  } else if (content.starts_with("\xFE\xFF")) {
    throw RegFileError(file_name + ":1: UTF-16 big-endian is not supported; use UTF-16LE or UTF-8");
  } else if (content.starts_with("\xEF\xBB\xBF")) {
    content.remove_prefix(3);
  } else {
    unicode = false;
  }
  // REGEDIT4 is written in the ANSI code page. One that is UTF-8 throughout was written by hand
  // (or is ASCII, which reads the same either way).
  const bool utf8_text = unicode || IsUtf8(content);
  RegFileParser parser(content, file_name, RegFileParser::AnsiText::kAsIs);
  std::optional<RegFile> file;
  try {
    file = parser.Run();
  } catch (const RegFileError&) {
    // A fault in a Windows-1252 file is reported below, with its text converted.
    if (utf8_text || parser.version5()) throw;
  }
  // The flag matters even for a file in plain ASCII: hex(1):e9,00 in a REGEDIT4 file is not UTF-8,
  // so the file is parsed again and the value becomes C3 A9 00. One such value is enough to have
  // the whole file converted.
  if (file && (unicode || parser.version5() || (utf8_text && parser.text_bytes_utf8()))) {
    return std::move(*file);
  }
  const std::string utf8 = Windows1252ToUtf8(content);
  return RegFileParser(utf8, file_name, RegFileParser::AnsiText::kFromWindows1252).Run();
}

RegFile RegFile::Load(const std::string& path) {
  std::string content;
  const int error = ReadFileBytes(path, &content);
  // A missing file counts as an empty registry; other read failures are reported.
  if (error == ENOENT) return RegFile();
  if (error != 0) throw RegFileError(path + ": cannot be read: " + std::strerror(error));
  return Parse(content, path);
}

// The result points into this object or to a shared empty key. PosixSystem holds such pointers for
// its open handles, so the registry must not change or go away while they are in use.
const RegFile::Key* RegFile::FindKey(std::string_view path) const {
  const std::string lower = AsciiLower(StripTrailingBackslashes(path));
  if (lower.empty()) return nullptr;
  const auto it = keys_.find(lower);
  if (it != keys_.end()) return &it->second;
  // An ancestor of a stored key exists without values; storing each ancestor instead would
  // cost memory in the square of a key's depth.
  static const Key kImplied;
  const std::string prefix = lower + "\\";
  // In sorted order the first path not below the prefix is a descendant if there is one. With
  // a\b\c stored, a\b is found this way, while a\b\c\d is not.
  const auto below = keys_.lower_bound(prefix);
  return below != keys_.end() && below->first.starts_with(prefix) ? &kImplied : nullptr;
}

// Counts the paths actually stored, not the values or the ancestors that are merely implied.
size_t RegFile::StoredPathBytes() const {
  size_t bytes = 0;
  for (const auto& [path, key] : keys_) bytes += path.size();
  return bytes;
}

// An empty name finds the default value. The pointer belongs to the key and lasts as long as that
// entry does.
const RegValue* RegFile::FindValue(const Key& key, std::string_view name) {
  const auto it = key.values.find(AsciiLower(name));
  return it == key.values.end() ? nullptr : &it->second;
}

}  // namespace tarnova
