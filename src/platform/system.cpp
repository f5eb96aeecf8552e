#include "platform/system.h"

namespace tarnova {

std::string System::ReadWholeFile(const std::string& path) {
  std::unique_ptr<SequentialFile> file = OpenForReading(path);
  std::string content;
  constexpr size_t kChunk = 1 << 16;
  for (;;) {
    const size_t old_size = content.size();
    content.resize(old_size + kChunk);
    const size_t got = file->Read(content.data() + old_size, kChunk);
    content.resize(old_size + got);
    if (got == 0) break;
  }
  return content;
}

}  // namespace tarnova
