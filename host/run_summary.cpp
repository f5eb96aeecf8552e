/*
 * Words the outcome of one sync from a filled RunSummary, as lines for a person or as one JSON
 * object for a script. Both forms read the same struct and change nothing in it, so they agree as
 * long as the caller has set its fields before asking for either. The text form picks a headline
 * by how the sync ended and then adds the details that apply, while the JSON form gives nearly the
 * same set of keys for every outcome.
 */
#include "host/run_summary.h"

#include <nlohmann/json.hpp>

#include "host/json_lines.h"

namespace tarnova {
namespace {

// A handheld with more books than the collection and no marks: books taken out of the
// collection by hand, not marked deleted, which no sync removes from the handheld by itself.
bool HandheldHoldsMore(const RunSummary& s) {
  // Both counts must be known; a count of 0 is known, and differs from nullopt. With 12 books on
  // the handheld and 10 in the collection this is true, with 10 and 10 it is false. Headline and
  // SummaryText both ask here, so the headline and the advice below it appear together.
  return s.end == SyncEnd::kNothingToSync && s.device_records && s.collection_records &&
         *s.device_records > *s.collection_records;
}

std::string Headline(const RunSummary& s) {
  const std::string records = std::to_string(s.records_sent) + " records";
  switch (s.end) {
    case SyncEnd::kSynced:
      return std::string(s.dry_run ? "dry run: would sync " : "synced ") + records +
             (s.forced ? " (forced by --rebuild)" : "");
    case SyncEnd::kNothingToSync:
      return std::string(s.dry_run ? "dry run: " : "") + "nothing to sync: " +
             (HandheldHoldsMore(s) ? "no book is marked changed or deleted, and the handheld "
                                     "holds no fewer books than the collection"
                                   : "the handheld is up to date");
    case SyncEnd::kSkipped:
      return std::string(s.dry_run ? "dry run: would be skipped: " : "skipped: ") + s.reason;
    case SyncEnd::kFailed:
      return std::string(s.dry_run ? "dry run: failed: " : "failed: ") + s.reason;
    // Neither end has a prefix of its own, so `reason` must be a full message by itself.
    case SyncEnd::kNotRun:
    case SyncEnd::kInterrupted:
      return s.reason;
  }
  // Reached only by a value outside the enumerators. The switch has no default, so that a compiler
  // can warn when a new SyncEnd is not handled.
  return s.reason;
}

}  // namespace

const char* SyncEndName(SyncEnd end) {
  switch (end) {
    case SyncEnd::kSynced:
      return "synced";
    case SyncEnd::kNothingToSync:
      return "nothing to sync";
    case SyncEnd::kSkipped:
      return "skipped";
    case SyncEnd::kFailed:
      return "failed";
    case SyncEnd::kNotRun:
      return "not run";
    case SyncEnd::kInterrupted:
      return "interrupted";
  }
  return "failed";
}

std::string SummaryText(const RunSummary& s) {
  std::vector<std::string> lines = {Headline(s)};
  if (HandheldHoldsMore(s)) {
    lines.push_back("  the handheld holds " + std::to_string(*s.device_records) +
                    " books and the collection " + std::to_string(*s.collection_records) +
                    ": books taken out of the collection by hand, not marked deleted, stay on "
                    "the handheld; sync with --rebuild to make them match");
  }
  // A run that never started has no counts to give, and zeros would read as a sync that found
  // nothing.
  if (s.end != SyncEnd::kNotRun) {
    lines.push_back(s.dry_run
                        ? "  records to send: " + std::to_string(s.records_sent) +
                              ", to delete from the PC: " + std::to_string(s.deleted_from_pc) +
                              ", marks to clear: " + std::to_string(s.marks_cleared)
                        : "  records sent: " + std::to_string(s.records_sent) +
                              ", deleted from the PC: " + std::to_string(s.deleted_from_pc) +
                              ", marks cleared: " + std::to_string(s.marks_cleared));
  }
  for (const std::string& file : s.written) {
    lines.push_back("  written: " + file +
                    (s.device_created && file == s.device ? " (created: a new handheld)" : ""));
  }
  for (const std::string& file : s.backups) lines.push_back("  backup of the old file: " + file);
  // The dry run is tested first because log_written starts out true and would otherwise have a dry
  // run name a log that it did not write. An empty log path in a real run gives no line, unless
  // log_written is false.
  if (s.dry_run) {
    lines.push_back(
        "  sync log: not written (it would be " + s.log + ")" +
        (s.dry_run_log_file ? "; what it would hold is in " + *s.dry_run_log_file : ""));
  } else if (!s.log_written) {
    lines.push_back("  sync log: none was written (it would be " + s.log + ")");
  } else if (!s.log.empty()) {
    lines.push_back("  sync log: " + s.log);
  }
  std::string text;
  for (const std::string& line : lines) text += "tarnova-host: " + line + "\n";
  return text;
}

std::string SummaryJson(const RunSummary& s) {
  // dump() throws on a string that is not valid UTF-8, and a path may hold any bytes, so text that
  // comes from outside passes through here before it is stored.
  const auto text = [](const std::string& bytes) { return WellFormedUtf8(bytes); };
  const auto texts = [&text](const std::vector<std::string>& list) {
    // Made as an array explicitly: an empty list then gives [], where a default JSON value would
    // give null.
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const std::string& item : list) array.push_back(text(item));
    return array;
  };
  nlohmann::ordered_json json;
  // The same word for a dry run as for a real one: a script must read "dry_run" too before it
  // takes "synced" to mean that files changed.
  json["outcome"] = SyncEndName(s.end);
  json["reason"] = text(s.reason);
  json["exit_status"] = s.exit_status;
  json["dry_run"] = s.dry_run;
  json["forced"] = s.forced;
  json["records_sent"] = s.records_sent;
  json["deleted_from_pc"] = s.deleted_from_pc;
  json["marks_cleared"] = s.marks_cleared;
  const auto count = [](const std::optional<int32_t>& value) {
    // An unknown count becomes null, so that a script can tell it from a count of 0.
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
  };
  json["device_records"] = count(s.device_records);
  json["collection_records"] = count(s.collection_records);
  json["log"] = text(s.log);
  // The field's default is true, so a dry run and a run that never started are ruled out here,
  // whatever the caller left in it.
  json["log_written"] = s.log_written && !s.dry_run && s.end != SyncEnd::kNotRun;
  json["device"] = text(s.device);
  json["device_created"] = s.device_created;
  json["collection"] = text(s.collection);
  json["written"] = texts(s.written);
  json["backups"] = texts(s.backups);
  json["messages"] = texts(s.messages);
  if (s.dry_run) json["dry_run_log"] = texts(s.dry_run_log_lines);
  // Without an indent argument dump() puts the object on one line, and line ends inside strings
  // are escaped, so a script can read it as a single line.
  return json.dump() + "\n";
}

}  // namespace tarnova
