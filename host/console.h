// What tarnova-host shows on its terminal: the host's progress dialog and its message boxes.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "host/json_lines.h"
#include "platform/desktop_api.h"
#include "platform/system.h"

namespace tarnova {

// The progress dialog, played on a stream: a bar with the status text that redraws itself on a
// terminal, plain lines elsewhere (the title, each status text, and during a transfer one line
// per tenth of the range), or nothing.
class ConsoleProgress : public HostUtility {
 public:
  enum class Mode { kBar, kLines, kQuiet };

  // `trace`, when given, records every call; both pointers must outlive the object.
  ConsoleProgress(std::FILE* out, Mode mode, CallTrace* trace = nullptr)
      : out_(out), mode_(mode), trace_(trace) {}

  void SetProgress(int32_t code, int32_t first, int32_t second) override;
  void SetProgressText(int32_t code, const std::string& text) override;

  // Ends a bar being drawn, so that what is written next starts on a line of its own.
  void Interrupt();

 private:
  void Draw(bool force);
  void PrintLine(const std::string& line);
  bool InTransfer() const { return range_ > 0 && position_ > 0 && position_ < range_; }

  std::FILE* out_;
  Mode mode_;
  CallTrace* trace_;
  std::string status_;
  int64_t range_ = 0;
  int64_t position_ = 0;
  int64_t tenth_ = 0;  // the tenth of the range last shown in kLines mode
  std::string last_line_;
  bool bar_open_ = false;
  std::chrono::steady_clock::time_point last_draw_{};
};

// Message boxes: framed on a stream, title first, and each appended to a JSON lines file when
// one is given: {"title": ..., "text": ..., "icon": "none" or "critical"}.
class ConsoleBoxes {
 public:
  ConsoleBoxes(std::FILE* out, ConsoleProgress* progress, JsonLinesFile* record)
      : out_(out), progress_(progress), record_(record) {}

  void Show(const std::string& title, const std::string& text, BoxIcon icon);

 private:
  std::FILE* out_;
  ConsoleProgress* progress_;
  JsonLinesFile* record_;
};

}  // namespace tarnova
