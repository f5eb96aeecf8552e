// What `tarnova-host check` reports: each finding about the settings, the collection and the
// device file, and what a sync would do, as text for a person or as one JSON object.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnova {

struct CheckFinding {
  // A problem stops a sync; a warning is what a sync goes on with, but a user may not want; a
  // note says what a sync does with something unusual.
  enum class Severity { kProblem, kWarning, kNote };
  Severity severity = Severity::kProblem;
  std::string subject;  // "settings", "collection", "device"
  std::string kind;     // for scripts: "layout", "duplicate_rec_id", "field_too_large", ...
  std::string message;
  std::optional<int64_t> line;  // of the collection, as editors count them
};

struct CheckDatabase {
  std::string name;
  size_t records = 0;
};

struct CheckReport {
  // What a sync would do.
  enum class Verdict { kSync, kNothingToSync, kSkip, kFail };
  Verdict verdict = Verdict::kFail;
  std::string reason;
  int32_t records_to_send = 0;  // for kSync

  std::string registry;
  std::string collection;  // empty when the run's folders could not be told
  std::string device;
  // The collection's counts, when it was read.
  struct Counts {
    int64_t lines = 0;
    int64_t header_lines = 0;
    int64_t records = 0;
    int64_t live_records = 0;
  };
  std::optional<Counts> counts;
  // The device file's databases, when it read whole.
  std::optional<std::vector<CheckDatabase>> databases;
  std::vector<CheckFinding> findings;

  // Adds a finding; the first problem becomes the reason a sync would fail.
  void Add(CheckFinding finding);
  bool has_problem() const;
  // 0, 1 or 3, as the verdict says.
  int exit_status() const;
};

// The report as lines for a person.
std::string CheckText(const CheckReport& report);

// The report as one JSON object and a line end.
std::string CheckJson(const CheckReport& report);

}  // namespace tarnova
