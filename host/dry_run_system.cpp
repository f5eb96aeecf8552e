/*
 * Stands in for the calls that change files, so that a run can go through without leaving a trace.
 * Writers are still handed out, but they drop their bytes, except those OpenWritten gives for the
 * log path, which all append to one string in memory. Since moves do nothing either, a later read
 * finds the file as it was before the run.
 */
#include "host/dry_run_system.h"

namespace tarnova {
namespace {

// Appends to a string, or to nothing.
class HeldBack : public WritableFile {
 public:
  explicit HeldBack(std::shared_ptr<std::string> into) : into_(std::move(into)) {}
  void Append(std::string_view data) override {
    // A null `into_` marks a writer whose bytes are dropped.
    if (into_) into_->append(data);
  }
  void Flush() override {}
  void Close() override {}

 private:
  std::shared_ptr<std::string> into_;
};

}  // namespace

void DryRunSystem::MakeFolder(const std::string& /*path*/) {}

std::unique_ptr<WritableFile> DryRunSystem::OpenWritten(const std::string& path, WriteMode mode) {
  if (path != log_path_) return std::make_unique<HeldBack>(nullptr);
  // Empties the kept text as a rewrite would empty the file; any other mode adds after it.
  if (mode == WriteMode::kRewrite) log_->clear();
  return std::make_unique<HeldBack>(log_);
}

std::unique_ptr<WritableFile> DryRunSystem::OpenForOverwriting(const std::string& /*path*/,
                                                               uint64_t /*size*/) {
  return std::make_unique<HeldBack>(nullptr);
}

std::unique_ptr<WritableFile> DryRunSystem::CreateExclusive(const std::string& /*path*/) {
  return std::make_unique<HeldBack>(nullptr);
}

void DryRunSystem::MoveIntoPlace(const std::string& /*source*/, const std::string& /*target*/) {}

void DryRunSystem::RemoveFile(const std::string& /*path*/) {}

}  // namespace tarnova
