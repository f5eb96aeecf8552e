/*
 * Turns raw bytes into JSON text and appends it line by line to a file or to standard output. One
 * UTF-8 decoder decides, for both the JSON and the plain-text conversion, which bytes pass
 * unchanged and which are replaced one at a time. A traced call is built into a reused buffer and
 * handed to the line writer, which remembers failures instead of throwing. They come out in the
 * result of Close, which must be the last use of the file.
 */
#include "host/json_lines.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tarnova {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendEscapedByte(std::string& out, uint8_t byte) {
  out += "\\u00";
  out.push_back(kHexDigits[byte >> 4]);
  out.push_back(kHexDigits[byte & 0xF]);
}

// The length of the well-formed UTF-8 sequence at text[at], or 0.
size_t Utf8SequenceLength(std::string_view text, size_t at) {
  const auto lead = static_cast<uint8_t>(text[at]);
  size_t length = 0;
  uint8_t low = 0x80, high = 0xBF;  // the bounds of the second byte
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII characters.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // A smaller second byte would encode a character below U+0800, which fits in two bytes.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    // The highest character is U+10FFFF, which is F4 8F BF BF.
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is malformed; this also keeps the loop within
  // bounds.
  if (text.size() - at < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<uint8_t>(text[at + i]);
    if (byte < (i == 1 ? low : 0x80) || byte > (i == 1 ? high : 0xBF)) return 0;
  }
  return length;
}

}  // namespace

std::string WellFormedUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const auto byte = static_cast<uint8_t>(text[at]);
    // ASCII is settled here, since Utf8SequenceLength returns 0 for a lead byte below 0x80.
    const size_t length = byte < 0x80 ? 1 : Utf8SequenceLength(text, at);
    if (length == 0) {
      // The two-byte form of U+0080 to U+00FF: a stray 0xE9 becomes C3 A9. Only that byte is
      // consumed, so a valid sequence right after it is still recognised.
      out.push_back(static_cast<char>(0xC0 | byte >> 6));
      out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
      ++at;
    } else {
      out.append(text.substr(at, length));
      at += length;
    }
  }
  return out;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (size_t at = 0; at < text.size();) {
    const auto byte = static_cast<uint8_t>(text[at]);
    if (byte >= 0x80) {
      const size_t length = Utf8SequenceLength(text, at);
      if (length == 0) {
        AppendEscapedByte(out, byte);
        ++at;
      } else {
        out.append(text.substr(at, length));
        at += length;
      }
      continue;
    }
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          AppendEscapedByte(out, byte);
        } else {
          out.push_back(static_cast<char>(byte));
        }
    }
    ++at;
  }
  out.push_back('"');
  return out;
}

std::string HexString(std::string_view bytes) {
  std::string out;
  out.reserve(2 * bytes.size());
  for (char c : bytes) {
    // Without the cast, a signed char of 0x80 or more would give a negative index.
    const auto byte = static_cast<uint8_t>(c);
    out.push_back(kHexDigits[byte >> 4]);
    out.push_back(kHexDigits[byte & 0xF]);
  }
  return out;
}

JsonLinesFile::JsonLinesFile(const std::string& path)
    : path_(path == "-" ? "standard output" : path),
      file_(path == "-" ? stdout : std::fopen(path.c_str(), "ae")),
      standard_output_(path == "-") {
  if (file_ == nullptr) {
    throw std::runtime_error(path + ": cannot be opened for writing: " + std::strerror(errno));
  }
}

JsonLinesFile::~JsonLinesFile() {
  // Close leaves file_ null, so the file is not closed twice.
  if (file_ != nullptr && !standard_output_) std::fclose(file_);
}

void JsonLinesFile::WriteLine(std::string_view json) {
  if (std::fwrite(json.data(), 1, json.size(), file_) != json.size() ||
      std::fputc('\n', file_) == EOF) {
    // Once set, the flag stays set, so a later successful write cannot hide a lost line.
    failed_ = failed_ || !ReaderGone();
  }
}

bool JsonLinesFile::ReaderGone() const { return standard_output_ && errno == EPIPE; }

bool JsonLinesFile::Close() {
  // Buffered output may fail only here, so the flush or close result counts as well as failed_.
  const bool closed =
      standard_output_ ? std::fflush(file_) == 0 || ReaderGone() : std::fclose(file_) == 0;
  file_ = nullptr;
  return closed && !failed_;
}

void CallTrace::Call(std::string_view name, std::initializer_list<TraceArg> args) {
  if (file_ == nullptr) return;
  line_ = "{\"call\": ";
  line_ += JsonString(name);
  line_ += ", \"args\": [";
  bool first = true;
  for (const TraceArg& arg : args) {
    if (!first) line_ += ", ";
    first = false;
    switch (arg.kind) {
      case TraceArg::Kind::kNumber:
        line_ += std::to_string(arg.number);
        break;
      case TraceArg::Kind::kText:
        line_ += JsonString(arg.text);
        break;
      case TraceArg::Kind::kBytes:
        // Hexadecimal digits need no escaping, so the quotes are added directly: bytes 01 FF
        // become "01ff".
        line_ += '"';
        line_ += HexString(arg.text);
        line_ += '"';
        break;
    }
  }
  line_ += "]}";
  file_->WriteLine(line_);
}

}  // namespace tarnova
