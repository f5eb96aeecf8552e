// JSON lines as tarnova-host writes them for its trace and its message boxes: one object a line,
// appended to a file that a test or a user reads afterwards.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

namespace tarnova {

// `text` as a JSON string. Texts are bytes in whatever code page the files hold: well-formed
// UTF-8 passes as it is, and any other byte is written as \u00XX, so nothing is lost or invalid.
std::string JsonString(std::string_view text);

// `text` as well-formed UTF-8: well-formed sequences as they are, and any other byte as the
// character of its number (U+0080 to U+00FF), which is what JsonString's \u00XX stands for.
std::string WellFormedUtf8(std::string_view text);

// Bytes as one lower-case hexadecimal string.
std::string HexString(std::string_view bytes);

// A file opened for appending, one line at a time. Not copyable.
class JsonLinesFile {
 public:
  // Opens `path` for appending ("-": standard output, which stays open); throws
  // std::runtime_error naming it when it cannot.
  explicit JsonLinesFile(const std::string& path);
  JsonLinesFile(const JsonLinesFile&) = delete;
  JsonLinesFile& operator=(const JsonLinesFile&) = delete;
  ~JsonLinesFile();

  // Appends `json` and a line end.
  void WriteLine(std::string_view json);
  // Closes the file; false when a write or the close failed. Standard output whose reader has
  // gone (a closed pipe) is no failure: what it was given is of no use to anyone, and the run
  // goes on as if it had been read.
  bool Close();
  const std::string& path() const { return path_; }

 private:
  // Whether the write that just failed went to standard output with no one left to read it.
  bool ReaderGone() const;

  std::string path_;
  std::FILE* file_;
  bool standard_output_;
  bool failed_ = false;
};

// One call the add-in made on a host object, as {"call": NAME, "args": [...]}.
struct TraceArg {
  enum class Kind { kNumber, kText, kBytes };
  Kind kind;
  int64_t number = 0;
  std::string_view text;

  static TraceArg Number(int64_t value) { return {Kind::kNumber, value, {}}; }
  static TraceArg Text(std::string_view value) { return {Kind::kText, 0, value}; }
  static TraceArg Bytes(std::string_view value) { return {Kind::kBytes, 0, value}; }
};

class CallTrace {
 public:
  // Calls are dropped until a file is attached.
  void Attach(JsonLinesFile* file) { file_ = file; }
  void Call(std::string_view name, std::initializer_list<TraceArg> args = {});

 private:
  JsonLinesFile* file_ = nullptr;
  std::string line_;
};

// Records a call when tracing is on.
inline void Trace(CallTrace* trace, std::string_view name,
                  std::initializer_list<TraceArg> args = {}) {
  if (trace != nullptr) trace->Call(name, args);
}

}  // namespace tarnova
