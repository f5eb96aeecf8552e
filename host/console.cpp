/*
 * Turns progress calls and message boxes into text on a stream. A progress call first updates the
 * range, position or status, then either redraws one line in place, prints whole lines or, in
 * quiet mode, shows nothing. While a drawn line still lacks its newline, bar_open_ is set, and
 * titles and boxes go through Interrupt to close that line before they print.
 */
#include "host/console.h"

#include <algorithm>
#include <string_view>

namespace tarnova {

namespace {

constexpr int kBarWidth = 30;
constexpr auto kRedrawInterval = std::chrono::milliseconds(50);

}  // namespace

void ConsoleProgress::SetProgress(int32_t code, int32_t first, int32_t second) {
  Trace(trace_, "SetProgress",
        {TraceArg::Number(code), TraceArg::Number(first), TraceArg::Number(second)});
  if (code == kProgressRange) {
    range_ = first;
    position_ = 0;
    tenth_ = 0;
  } else if (code == kProgressPosition) {
    position_ = first;
  } else {
    return;
  }
  if (mode_ == Mode::kBar) {
    Draw(position_ >= range_);
  } else if (mode_ == Mode::kLines && range_ > 0 && position_ > 0) {
    // Multiplying first keeps the tenth exact: 37 of 120 gives 370 / 120 = 3. At or past the range
    // a line is due on every call, and PrintLine drops exact repeats.
    const int64_t tenth = position_ * 10 / range_;
    if (tenth != tenth_ || position_ >= range_) {
      tenth_ = tenth;
      PrintLine(status_ + " [" + std::to_string(position_) + "/" + std::to_string(range_) + "]");
    }
  }
}

void ConsoleProgress::SetProgressText(int32_t code, const std::string& text) {
  Trace(trace_, "SetProgressText", {TraceArg::Number(code), TraceArg::Text(text)});
  if (code == kProgressTitle) {
    if (mode_ == Mode::kQuiet) return;
    Interrupt();
    PrintLine("== " + text + " ==");
  } else if (code == kProgressStatus) {
    status_ = text;
    if (mode_ == Mode::kBar) {
      // Outside a transfer the new status is drawn at once; during one it may wait for the next
      // redraw that is due.
      Draw(!InTransfer());
    } else if (mode_ == Mode::kLines && !InTransfer()) {
      PrintLine(status_);
    }
  }
}

void ConsoleProgress::Interrupt() {
  if (!bar_open_) return;
  Draw(true);
  std::fputc('\n', out_);
  std::fflush(out_);
  bar_open_ = false;
}

void ConsoleProgress::Draw(bool force) {
  const auto now = std::chrono::steady_clock::now();
  // A skipped draw loses nothing: the state is kept, and the next draw or Interrupt shows it.
  if (!force && bar_open_ && now - last_draw_ < kRedrawInterval) return;
  last_draw_ = now;
  std::string line = "\r";
  if (range_ > 0) {
    const int64_t shown = std::min(std::max<int64_t>(position_, 0), range_);
    // The clamped position keeps both string lengths from going negative: 45 of 60 fills 45 * 30 /
    // 60 = 22 cells and leaves 8 blank.
    const int64_t filled = shown * kBarWidth / range_;
    line += "[" + std::string(static_cast<size_t>(filled), '#') +
            std::string(static_cast<size_t>(kBarWidth - filled), ' ') + "] ";
    const std::string percent = std::to_string(shown * 100 / range_);
    line += std::string(3 - std::min<size_t>(percent.size(), 3), ' ') + percent + "% ";
  }
  line += status_;
  // Erases to the end of the line, or a shorter status would leave the tail of a longer one.
  line += "\x1b[K";
  std::fputs(line.c_str(), out_);
  std::fflush(out_);
  bar_open_ = true;
}

void ConsoleProgress::PrintLine(const std::string& line) {
  if (line == last_line_) return;
  last_line_ = line;
  std::fprintf(out_, "%s\n", line.c_str());
  std::fflush(out_);
}

void ConsoleBoxes::Show(const std::string& title, const std::string& text, BoxIcon icon) {
  if (progress_ != nullptr) progress_->Interrupt();
  const bool critical = icon == BoxIcon::kCritical;
  std::string frame = "+-- " + title + (critical ? " [critical]" : "") + " --\n";
  std::string_view rest = text;
  for (;;) {
    const size_t end = rest.find_first_of("\r\n");
    frame += "| ";
    frame.append(rest.substr(0, end));
    frame += '\n';
    if (end == std::string_view::npos) break;
    // A CR LF pair counts as one break, so it adds no empty framed line.
    rest.remove_prefix(end + (rest.substr(end, 2) == "\r\n" ? 2 : 1));
  }
  frame += "+--\n";
  std::fputs(frame.c_str(), out_);
  std::fflush(out_);
  if (record_ != nullptr) {
    record_->WriteLine("{\"title\": " + JsonString(title) + ", \"text\": " + JsonString(text) +
                       ", \"icon\": \"" + (critical ? "critical" : "none") + "\"}");
  }
}

}  // namespace tarnova
