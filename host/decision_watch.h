// What the add-in decided a sync on, read from its sync log as it writes it: the counts the
// decision compared, and each of its checks in words, for --verbose and for the summary. The
// add-in's log is not changed: its lines are its own, and what it reports is read off them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/console.h"
#include "platform/system.h"

namespace tarnova {

// The counts a run's log has given so far: the handheld's records when the run looked, and the
// collection's records as loaded (those marked deleted included).
struct DecisionCounts {
  std::optional<int32_t> device;
  std::optional<int32_t> collection;
};

// Reads one line of the sync log (without its line end) into `counts`, and returns the check of
// the decision it reports, in words, or nothing for a line that reports none.
std::optional<std::string> ReadDecisionLine(std::string_view line, DecisionCounts& counts);

// Passes every call on to `target`, and reads the lines written to the sync log `log_path` as
// they are written. Used by the thread of the run only.
class DecisionWatch : public SystemWrapper {
 public:
  // `say`, when set, is called with each check as the run makes it.
  DecisionWatch(System* target, std::string log_path, std::function<void(const std::string&)> say);

  const DecisionCounts& counts() const { return *counts_; }

  std::unique_ptr<WritableFile> OpenWritten(const std::string& path, WriteMode mode) override;

 private:
  std::string log_path_;
  std::function<void(const std::string&)> say_;
  std::shared_ptr<DecisionCounts> counts_ = std::make_shared<DecisionCounts>();
};

// Says each check as "decision: CHECK" on standard error, on a line of its own beside the
// progress shown on `progress`; nothing when `progress` is null.
std::function<void(const std::string&)> SayChecks(ConsoleProgress* progress);

}  // namespace tarnova
