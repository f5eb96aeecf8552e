#include "common/sync_log.h"

#include <utility>

#include "platform/error.h"
#include "platform/text.h"

namespace tarnova {
namespace {

// Only the log is ever open, so the lowest free file number is always the first.
constexpr int16_t kFirstFileNumber = 1;

void AppendDigits(std::string& out, int value, int width) {
  std::string digits = std::to_string(value);
  if (digits.size() < static_cast<size_t>(width)) out.append(width - digits.size(), '0');
  out += digits;
}

}  // namespace

int16_t SyncLog::Open(System& system, const std::string& path, bool append) {
  file_ = append ? system.OpenForAppending(path) : system.OpenForRewriting(path);
  return kFirstFileNumber;
}

void SyncLog::WriteLine(std::string_view text) {
  if (!file_) throw Error(kBadFileNameOrNumber);
  // One write per line, so a line never reaches the file without its end.
  std::string line;
  line.reserve(text.size() + 2);
  line.append(text);
  line += kCrLf;
  file_->Append(line);
}

void SyncLog::Close() {
  if (!file_) throw Error(kBadFileNameOrNumber);
  std::unique_ptr<WritableFile> file = std::move(file_);
  file->Close();
}

std::string FormatLogDate(System& system) {
  const LocalTime now = system.CurrentLocalTime();
  std::string text = system.AbbreviatedMonthName(now.month);
  text += ' ';
  AppendDigits(text, now.day, 2);
  text += ", ";
  AppendDigits(text, now.year, 4);
  text += " - ";
  AppendDigits(text, now.hour, 2);
  text += ':';
  AppendDigits(text, now.minute, 2);
  text += ':';
  AppendDigits(text, now.second, 2);
  return text;
}

}  // namespace tarnova
