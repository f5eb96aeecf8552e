// The System of a dry run: every check and read goes to the real system, and every change is
// held back: the sync log's lines are kept in memory, other writes are dropped, no folder is
// made, no file moved or removed.
#pragma once

#include <memory>
#include <string>

#include "platform/system.h"

namespace tarnova {

class DryRunSystem : public SystemWrapper {
 public:
  // `log_path` is the sync log as the run names it.
  DryRunSystem(System* target, std::string log_path)
      : SystemWrapper(target), log_path_(std::move(log_path)) {}

  // The bytes the run wrote to its log.
  const std::string& log() const { return *log_; }

  void MakeFolder(const std::string& path) override;
  std::unique_ptr<WritableFile> OpenWritten(const std::string& path, WriteMode mode) override;
  std::unique_ptr<WritableFile> OpenForOverwriting(const std::string& path, uint64_t size) override;
  std::unique_ptr<WritableFile> CreateExclusive(const std::string& path) override;
  void MoveIntoPlace(const std::string& source, const std::string& target) override;
  void RemoveFile(const std::string& path) override;

 private:
  std::string log_path_;
  std::shared_ptr<std::string> log_ = std::make_shared<std::string>();
};

}  // namespace tarnova
