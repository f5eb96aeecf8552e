// A folder of a test's own, made afresh and removed with everything in it when the object goes.
// Header-only and free of GoogleTest, so the benchmarks and the fuzz targets take it too.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tarnova {

class ScratchFolder {
 public:
  // A new folder "NAME.XXXXXX" under `base`; throws std::runtime_error when it cannot be made
  // (base missing or not writable).
  explicit ScratchFolder(const std::string& name, const std::filesystem::path& base =
                                                      std::filesystem::temp_directory_path()) {
    std::string pattern = (base / (name + ".XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot create a folder under " + base.string());
    }
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace tarnova
