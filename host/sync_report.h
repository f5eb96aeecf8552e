// Everything a sync says: complaints and warnings as they happen, and the summary at its end.
#pragma once

#include <string>

#include "host/run_summary.h"
#include "host/sync_command.h"
#include "platform/error.h"

namespace tarnova {

// What the add-in's failure was, as "(NUMBER) DESCRIPTION". A follow-on failure of its error
// handler is named after the failure it was reporting, never as the cause.
std::string DescribeFailure(const Error& error);

class SyncReport {
 public:
  // `options` must outlive the report.
  explicit SyncReport(const SyncOptions& options);

  // Says `message` on standard error now and keeps it for the summary.
  void Say(const std::string& message);
  void Warn(const std::string& message) { Say("warning: " + message); }

  // Ends a sync that did not get as far as the add-in: says `message`, which is its reason, and
  // returns the usage exit status after Finish.
  int NotRun(const std::string& message);

  // Prints the summary as the options ask (text on standard error, --json on standard output)
  // and returns its exit status.
  int Finish();

  RunSummary summary;

 private:
  const SyncOptions& options_;
};

}  // namespace tarnova
