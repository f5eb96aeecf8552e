// What tarnova-host's commands write besides their files: complaints on standard error, and the
// JSON-lines files named on the command line.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/json_lines.h"
#include "platform/error.h"

namespace tarnova {

// Writes "tarnova-host: MESSAGE" as a line of standard error.
void Complain(const std::string& message);

// The description of `error` without the name `path` that it holds ("Permission denied" of
// "Permission denied: h.ipd"), for a message that has named the file already.
std::string ReasonWithout(const Error& error, const std::string& path);

// The output files named on the command line, opened before the add-in is called. Either may be
// null (not asked for).
struct OutputFiles {
  std::unique_ptr<JsonLinesFile> trace;
  std::unique_ptr<JsonLinesFile> boxes;

  // Closes both; empty after naming every file whose writes failed.
  std::vector<std::string> Close();
};

}  // namespace tarnova
