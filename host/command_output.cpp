/*
 * Writes complaints to standard error, shortens an error's text for messages that already name the
 * file, and closes the JSON-lines outputs.
 */
#include "host/command_output.h"

#include <cstdio>

namespace tarnova {

void Complain(const std::string& message) {
  std::fprintf(stderr, "tarnova-host: %s\n", message.c_str());
}

std::string ReasonWithout(const Error& error, const std::string& path) {
  std::string reason = error.description();
  const std::string named = ": " + path;
  const size_t at = reason.find(named);
  // `end` means something only when `named` was found, which the condition below tests first.
  const size_t end = at + named.size();
  // Only the whole name: "a.ipd" is not named in "... a.ipd.tmp".
  if (at != std::string::npos && (end == reason.size() || reason.compare(end, 2, " (") == 0)) {
    reason.erase(at, named.size());
  }
  return reason;
}

std::vector<std::string> OutputFiles::Close() {
  std::vector<std::string> problems;
  for (JsonLinesFile* file : {trace.get(), boxes.get()}) {
    // A failed Close is noted and the loop goes on, so the other file is still closed.
    if (file != nullptr && !file->Close()) {
      problems.push_back(file->path() + ": could not be written whole");
    }
  }
  return problems;
}

}  // namespace tarnova
