/*
 * Turns the sync log into spoken decisions while it is being written. DecisionWatch wraps the file
 * opened for the log path in a WatchedLog, which forwards the bytes, cuts them into whole lines
 * and hands each to ReadDecisionLine. That function updates the shared DecisionCounts and may
 * return a sentence, which goes to the callback, such as the one SayChecks builds. Order matters:
 * the handheld's count has to be read before the collection's for the two to be compared.
 */
#include "host/decision_watch.h"

#include <charconv>
#include <utility>

#include "host/command_output.h"
#include "platform/text.h"

namespace tarnova {
namespace {

// The number after `prefix` and up to `tail` (or the line's end), when `line` is such a line.
std::optional<int32_t> Count(std::string_view line, std::string_view prefix,
                             std::string_view tail = {}) {
  if (!line.starts_with(prefix)) return std::nullopt;
  line.remove_prefix(prefix.size());
  if (!tail.empty()) {
    // The first occurrence of `tail` counts, and what precedes it is ignored: with prefix "PC
    // record count (" and tail ") = ", the line "PC record count (x) = 12" leaves "12".
    const size_t at = line.find(tail);
    if (at == std::string_view::npos) return std::nullopt;
    line.remove_prefix(at + tail.size());
  }
  int32_t value = 0;
  const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), value);
  // The number must fill the rest of the line: "12 " and an empty rest give nothing, as does a
  // value too large for int32_t.
  if (error != std::errc() || end != line.data() + line.size()) return std::nullopt;
  return value;
}

std::string Books(int32_t count) {
  return count == 1 ? "1 book" : std::to_string(count) + " books";
}

// Appends what the sync log has been given, and reads each whole line.
class WatchedLog : public WritableFile {
 public:
  WatchedLog(std::unique_ptr<WritableFile> file, std::shared_ptr<DecisionCounts> counts,
             std::function<void(const std::string&)> say)
      : file_(std::move(file)), counts_(std::move(counts)), say_(std::move(say)) {}

  void Append(std::string_view data) override {
    // The real log comes first: if this write throws, nothing of `data` is counted or said.
    file_->Append(data);
    pending_.append(data);
    size_t at = 0;
    // A line may arrive over several calls, its CR and LF even split between two, so the search
    // runs over all that is held; `end + 2` steps past both characters.
    for (size_t end; (end = pending_.find(kCrLf, at)) != std::string::npos; at = end + 2) {
      const std::optional<std::string> check =
          ReadDecisionLine(std::string_view(pending_).substr(at, end - at), *counts_);
      if (check && say_) say_(*check);
    }
    // Keeps only the unfinished line for the next call; a last line without its CR LF is never
    // read.
    pending_.erase(0, at);
  }
  void Flush() override { file_->Flush(); }
  void Close() override { file_->Close(); }

 private:
  std::unique_ptr<WritableFile> file_;
  std::shared_ptr<DecisionCounts> counts_;
  std::function<void(const std::string&)> say_;
  std::string pending_;
};

}  // namespace

std::optional<std::string> ReadDecisionLine(std::string_view line, DecisionCounts& counts) {
  const std::string sends = ", so the sync sends the collection";
  if (const std::optional<int32_t> loaded = Count(line, "Total PC rec count = ")) {
    counts.collection = *loaded;
    return std::nullopt;
  }
  if (const std::optional<int32_t> device = Count(line, "Device record count = ")) {
    counts.device = *device;
    if (*device == 0) return "the handheld holds no books" + sends;
    return "the handheld holds " + Books(*device);
  }
  if (const std::optional<int32_t> pc = Count(line, "PC record count (", ") = ")) {
    counts.collection = *pc;
    // With 3 on the handheld and 5 here this says "more"; with 5 and 5, "no more".
    const bool more = counts.device && *counts.device < *pc;
    return "the collection holds " + Books(*pc) +
           ", those marked deleted included: " + (more ? "more" : "no more") + " than the handheld";
  }
  if (line == "PC record count > Device record count - need to sync") {
    return "the handheld holds fewer books than the collection" + sends;
  }
  if (const std::optional<int32_t> marked = Count(line, "PC modified count (", ") = ")) {
    if (*marked == 0) return std::string("no book in the collection is marked changed or deleted");
    return Books(*marked) + " in the collection " + (*marked == 1 ? "is" : "are") +
           " marked changed or deleted";
  }
  if (line == "PC modified count > 0 - need to sync") return "books are marked" + sends;
  if (line == "Rebuild requested - need to sync") return "--rebuild asks for it" + sends;
  return std::nullopt;
}

std::function<void(const std::string&)> SayChecks(ConsoleProgress* progress) {
  // Becomes an empty function, which WatchedLog tests before calling. Otherwise the pointer is
  // captured, so `progress` must outlive the function returned.
  if (progress == nullptr) return nullptr;
  return [progress](const std::string& check) {
    progress->Interrupt();
    Complain("decision: " + check);
  };
}

DecisionWatch::DecisionWatch(System* target, std::string log_path,
                             std::function<void(const std::string&)> say)
    : SystemWrapper(target), log_path_(std::move(log_path)), say_(std::move(say)) {}

std::unique_ptr<WritableFile> DecisionWatch::OpenWritten(const std::string& path, WriteMode mode) {
  std::unique_ptr<WritableFile> file = SystemWrapper::OpenWritten(path, mode);
  // Compared as plain text, so another spelling of the log's path is not watched.
  if (path != log_path_) return file;
  return std::make_unique<WatchedLog>(std::move(file), counts_, say_);
}

}  // namespace tarnova
