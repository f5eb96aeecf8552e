// The sync log, synclog.txt in the data folder: one line per write, CR LF after each, no prefix.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/system.h"

namespace tarnova {

class SyncLog {
 public:
  bool is_open() const { return file_ != nullptr; }

  // Opens `path`, emptying an existing file (or, with `append`, adding to it); returns the file
  // number it is open under (the lowest free one). Throws Error when it cannot be opened.
  int16_t Open(System& system, const std::string& path, bool append = false);
  // Appends `text` and CR LF. Throws Error(52) when the log is not open, or the write's failure.
  void WriteLine(std::string_view text);
  // Closes the file. Throws Error(52) when the log is not open, or the close's failure (the log
  // is closed then all the same).
  void Close();

 private:
  std::unique_ptr<WritableFile> file_;
};

// The current local time as "mmm dd, yyyy - hh:mm:ss" (e.g. "Mar 05, 2009 - 14:07:09").
std::string FormatLogDate(System& system);

}  // namespace tarnova
