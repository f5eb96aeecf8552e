// The System that tarnova-host gives the add-in: the POSIX System with the host's two duties.
//
// - The handheld first. Before the collection's new content takes the old one's place (moved
//   into place, or written in place), the device file is committed: written whole, durable and
//   in place. When that fails, the collection is not touched (it keeps its marks, so the next
//   run sends the same changes), and the add-in's write-back reports the failure. The add-in
//   checks that the collection is still the file it read before it replaces it, so before the
//   device is committed; once the device is, the collection is checked again, and one changed
//   by another program meanwhile is not replaced (the device is then newer than the
//   collection's marks say, as when the collection cannot be written).
// - Interruptions. Every file read and every write of a temporary file checks for a signal
//   (InterruptWatch) until the commit is done; the commit itself is not cut short.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/backups.h"
#include "platform/system.h"

namespace tarnova {

class HostSystem : public SystemWrapper {
 public:
  // `collection` is the collection file as the run will name it; `commit_device` writes the
  // device file (throwing Error), told how the collection will be changed next, and is called
  // at most once.
  HostSystem(System* target, const std::string& collection,
             std::function<void(Change collection)> commit_device);

  // Called when the add-in starts writing the collection's new content (a temporary file
  // beside it), before that file is made: the time to make the device's file durable meanwhile.
  void BeforeCollectionWrite(std::function<void()> call) {
    before_collection_write_ = std::move(call);
  }

  // Whether the collection is no longer the file the add-in loaded: another program changed or
  // replaced it since, or it can no longer be told. False when it was not read.
  bool CollectionChanged();

  // Whether the device file was committed during the run.
  bool device_committed() const { return device_committed_; }
  // Why the commit failed, when it did.
  const std::optional<std::string>& device_failure() const { return device_failure_; }

  std::unique_ptr<SequentialFile> OpenForReading(const std::string& path) override;
  std::unique_ptr<WritableFile> OpenWritten(const std::string& path, WriteMode mode) override;
  std::unique_ptr<WritableFile> OpenForOverwriting(const std::string& path, uint64_t size) override;
  std::unique_ptr<WritableFile> CreateExclusive(const std::string& path) override;
  void MoveIntoPlace(const std::string& source, const std::string& target) override;
  FileStamp StampOf(const std::string& path) override;

 private:
  void CommitDevice(Change collection);
  void Check() const;
  // Throws FileChanged unless the collection is as the add-in last saw it (StampOf).
  void CheckCollectionAgain();

  std::string collection_;
  std::string collection_target_;
  // The collection as the load read it (its first reading in the run).
  std::optional<FileStamp> collection_loaded_;
  std::function<void(Change)> commit_device_;
  std::function<void()> before_collection_write_;
  bool device_committed_ = false;
  std::optional<std::string> device_failure_;
  std::optional<FileStamp> collection_seen_;
};

}  // namespace tarnova
