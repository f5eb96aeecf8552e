/*
 * Collects the findings of a check and renders them, with the verdict, as text or JSON. Add keeps
 * findings in the order they arrive and takes the reason from the first problem, but the verdict
 * is the caller's to set and starts as kFail. CheckText and CheckJson only read the report. The
 * text puts problems first and limits how many of a kind it prints, while the JSON holds every
 * finding in the order added.
 */
#include "host/check_report.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <utility>

#include "host/json_lines.h"

namespace tarnova {

namespace {

// The findings of one kind shown in the text; the JSON object holds them all.
constexpr size_t kShownOfAKind = 10;

// These words appear in the text and as "severity" in the JSON, so changing one changes what
// scripts read.
const char* SeverityName(CheckFinding::Severity severity) {
  switch (severity) {
    case CheckFinding::Severity::kProblem:
      return "problem";
    case CheckFinding::Severity::kWarning:
      return "warning";
    case CheckFinding::Severity::kNote:
      return "note";
  }
  return "";
}

const char* VerdictName(CheckReport::Verdict verdict) {
  switch (verdict) {
    case CheckReport::Verdict::kSync:
      return "sync";
    case CheckReport::Verdict::kNothingToSync:
      return "nothing to sync";
    case CheckReport::Verdict::kSkip:
      return "skip";
    case CheckReport::Verdict::kFail:
      return "fail";
  }
  return "";
}

// Only appends an "s", so it suits words with a regular plural: 1 gives "1 record", 0 gives "0
// records".
std::string Plural(int64_t n, const std::string& word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

std::string VerdictText(const CheckReport& report) {
  switch (report.verdict) {
    case CheckReport::Verdict::kSync:
      return "a sync would run and send " + Plural(report.records_to_send, "record") +
             " to the handheld";
    case CheckReport::Verdict::kNothingToSync:
      return "a sync would find nothing to sync: the handheld is up to date";
    case CheckReport::Verdict::kSkip:
      return "a sync would be skipped: " + report.reason;
    case CheckReport::Verdict::kFail:
      break;
  }
  return "a sync would fail: " + report.reason;
}

// Without a database list this is the bare path, and a finding says what went wrong. With an empty
// list the text ends at "0 databases".
std::string DeviceText(const CheckReport& report) {
  if (!report.databases) return report.device;
  std::string text = report.device + ": reads whole; " +
                     Plural(static_cast<int64_t>(report.databases->size()), "database");
  for (size_t i = 0; i < report.databases->size(); ++i) {
    const CheckDatabase& db = (*report.databases)[i];
    text += (i == 0 ? ": " : ", ") + JsonString(db.name) + " " +
            Plural(static_cast<int64_t>(db.records), "record");
  }
  return text;
}

}  // namespace

void CheckReport::Add(CheckFinding finding) {
  // has_problem() must be asked before the finding is stored; afterwards the finding would count
  // itself and the reason would never be set.
  if (finding.severity == CheckFinding::Severity::kProblem && !has_problem()) {
    reason = finding.line ? "line " + std::to_string(*finding.line) +
                                " of the collection: " + finding.message
                          : finding.message;
  }
  // The move comes last because the reason above is built from the finding's message.
  findings.push_back(std::move(finding));
}

bool CheckReport::has_problem() const {
  return std::any_of(findings.begin(), findings.end(), [](const CheckFinding& finding) {
    return finding.severity == CheckFinding::Severity::kProblem;
  });
}

// A skip has a status of its own, so a script can tell it from a failure, which gives 1.
int CheckReport::exit_status() const {
  switch (verdict) {
    case Verdict::kSync:
    case Verdict::kNothingToSync:
      return 0;
    case Verdict::kSkip:
      return 3;
    case Verdict::kFail:
      break;
  }
  return 1;
}

std::string CheckText(const CheckReport& report) {
  std::string out = "registry:   " + report.registry + "\n";
  if (!report.collection.empty()) {
    out += "collection: " + report.collection;
    if (report.counts) {
      const CheckReport::Counts& c = *report.counts;
      out += ": " + Plural(c.lines, "line") + ", " + Plural(c.header_lines, "header line") + ", " +
             Plural(c.records, "record line") + " (" + std::to_string(c.live_records) + " to send)";
    }
    out += "\n";
  }
  out += "device:     " + DeviceText(report) + "\n";
  // Counts findings by subject and kind, including those not printed. As a map it also puts the
  // "... and N more" lines in order of subject, then kind.
  std::map<std::pair<std::string, std::string>, size_t> shown;
  // What stops a sync first.
  std::vector<CheckFinding> findings = report.findings;
  // Relies on the enumerators' order: problem, warning, note. The sort is stable, so findings of
  // one severity stay in the order they were added, and it works on a copy because the report is
  // const.
  std::stable_sort(findings.begin(), findings.end(),
                   [](const auto& a, const auto& b) { return a.severity < b.severity; });
  for (const CheckFinding& finding : findings) {
    // The count goes up even for a finding that is then left out. `seen` is 0 for the first and 10
    // for the eleventh, which is the first to be skipped.
    const size_t seen = shown[{finding.subject, finding.kind}]++;
    if (seen >= kShownOfAKind) continue;
    out += std::string(SeverityName(finding.severity)) + ": " + finding.subject + ": ";
    if (finding.line) out += "line " + std::to_string(*finding.line) + ": ";
    out += finding.message + "\n";
  }
  for (const auto& [what, count] : shown) {
    // With 13 findings of a kind, ten are printed and this line says 3 more; with exactly ten
    // there is no such line.
    if (count > kShownOfAKind) {
      out += "... and " + std::to_string(count - kShownOfAKind) + " more of " + what.second +
             " in the " + what.first + " (--json lists them all)\n";
    }
  }
  return out + VerdictText(report) + "\n";
}

std::string CheckJson(const CheckReport& report) {
  // dump() throws on a string that is not valid UTF-8, and paths, messages and database names can
  // hold other bytes, so they go through this first.
  const auto text = [](const std::string& bytes) { return WellFormedUtf8(bytes); };
  // The ordered type keeps the keys in the order they are set here rather than sorting them.
  nlohmann::ordered_json json;
  json["verdict"] = VerdictName(report.verdict);
  json["reason"] = text(report.reason);
  json["exit_status"] = report.exit_status();
  json["records_to_send"] = report.records_to_send;
  json["registry"] = text(report.registry);
  json["collection"] = text(report.collection);
  // These four keys are absent, not zero, when the collection was not read.
  if (report.counts) {
    json["collection_lines"] = report.counts->lines;
    json["header_lines"] = report.counts->header_lines;
    json["record_lines"] = report.counts->records;
    json["live_records"] = report.counts->live_records;
  }
  json["device"] = text(report.device);
  json["device_reads_whole"] = report.databases.has_value();
  nlohmann::ordered_json databases = nlohmann::ordered_json::array();
  // An unread device file gives an empty array, as does one with no databases;
  // "device_reads_whole" tells the two apart.
  for (const CheckDatabase& db : report.databases.value_or(std::vector<CheckDatabase>{})) {
    databases.push_back({{"name", text(db.name)}, {"records", db.records}});
  }
  json["databases"] = std::move(databases);
  nlohmann::ordered_json findings = nlohmann::ordered_json::array();
  for (const CheckFinding& finding : report.findings) {
    nlohmann::ordered_json item;
    item["severity"] = SeverityName(finding.severity);
    item["subject"] = finding.subject;
    item["kind"] = finding.kind;
    // A finding that belongs to no line has no "line" key at all, rather than a null.
    if (finding.line) item["line"] = *finding.line;
    item["message"] = text(finding.message);
    findings.push_back(std::move(item));
  }
  json["findings"] = std::move(findings);
  // dump() without an indent puts the whole object on one line.
  return json.dump() + "\n";
}

}  // namespace tarnova
