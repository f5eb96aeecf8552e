/*
 * Gathers a sync's messages into one summary while saying them at once, then prints that summary
 * and hands back its exit status. Callers fill the public summary as the run goes and call Finish
 * last, because it prints only what is there by then.
 */
#include "host/sync_report.h"

#include <cstdio>

#include "host/command_output.h"

namespace tarnova {
namespace {

std::string Describe(const Error& error) {
  return "(" + std::to_string(error.number()) + ") " + error.description();
}

}  // namespace

std::string DescribeFailure(const Error& error) {
  if (error.cause() == nullptr) return Describe(error);
  // SyncLog throws this number when no file is open, so the handler had no log to write to.
  if (error.number() == kBadFileNameOrNumber) {
    return Describe(*error.cause()) + " (before the sync log was open, so no log was written)";
  }
  return Describe(*error.cause()) +
         "; the sync log's line about it could not be written: " + Describe(error);
}

SyncReport::SyncReport(const SyncOptions& options) : options_(options) {
  summary.dry_run = options.dry_run;
  summary.device = options.device;
}

void SyncReport::Say(const std::string& message) {
  summary.messages.push_back(message);
  Complain(message);
}

int SyncReport::NotRun(const std::string& message) {
  Say(message);
  summary.end = SyncEnd::kNotRun;
  summary.reason = message;
  summary.exit_status = kExitUsage;
  return Finish();
}

int SyncReport::Finish() {
  // A failure is said even to --quiet: it is the one thing the user must see.
  const bool failed = summary.end == SyncEnd::kFailed || summary.end == SyncEnd::kInterrupted;
  // NotRun has already said its reason, so the text summary is left out then; the JSON is still
  // printed.
  if (summary.end != SyncEnd::kNotRun && (!options_.quiet || failed)) {
    std::fputs(SummaryText(summary).c_str(), stderr);
  }
  if (options_.json) {
    std::fputs(SummaryJson(summary).c_str(), stdout);
    std::fflush(stdout);
  }
  return summary.exit_status;
}

}  // namespace tarnova
