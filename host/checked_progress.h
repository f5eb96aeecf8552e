// The progress the stand-in host gives the add-in: the console's, checked for signals.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "host/console.h"
#include "host/interrupt.h"
#include "platform/desktop_api.h"

namespace tarnova {

// The host's progress dialog, which also ends the run at the next step after a signal.
class CheckedProgress : public HostUtility {
 public:
  explicit CheckedProgress(std::shared_ptr<ConsoleProgress> progress)
      : progress_(std::move(progress)) {}
  void SetProgress(int32_t code, int32_t first, int32_t second) override {
    if (checking) InterruptWatch::Check();
    progress_->SetProgress(code, first, second);
  }
  void SetProgressText(int32_t code, const std::string& text) override {
    if (checking) InterruptWatch::Check();
    progress_->SetProgressText(code, text);
  }
  // Cleared once the run is over, so that what is shown after it ends nothing.
  bool checking = true;

 private:
  std::shared_ptr<ConsoleProgress> progress_;
};

// How the console shows progress: not at all when quiet, else as a bar where the terminal can
// draw one (not a pipe, not TERM=dumb), else as lines.
enum class Quietness { kShowProgress, kQuiet };
ConsoleProgress::Mode ProgressModeFor(Quietness quietness);

}  // namespace tarnova
