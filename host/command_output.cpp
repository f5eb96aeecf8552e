#include "host/command_output.h"

#include <cstdio>

namespace tarnova {

void Complain(const std::string& message) {
  std::fprintf(stderr, "tarnova-host: %s\n", message.c_str());
}

std::vector<std::string> OutputFiles::Close() {
  std::vector<std::string> problems;
  for (JsonLinesFile* file : {trace.get(), boxes.get()}) {
    if (file != nullptr && !file->Close()) {
      problems.push_back(file->path() + ": could not be written whole");
    }
  }
  return problems;
}

}  // namespace tarnova
