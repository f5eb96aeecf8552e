#include "host/host_system.h"

#include <utility>

#include "host/interrupt.h"
#include "platform/error.h"
#include "platform/replace_whole.h"

namespace tarnova {
namespace {

class CheckedReading : public SequentialFile {
 public:
  CheckedReading(std::unique_ptr<SequentialFile> file, const HostSystem* system)
      : file_(std::move(file)), system_(system) {}
  size_t Read(char* buffer, size_t n) override {
    if (!system_->device_committed()) InterruptWatch::Check();
    return file_->Read(buffer, n);
  }
  size_t ReadAt(uint64_t offset, char* buffer, size_t n) override {
    if (!system_->device_committed()) InterruptWatch::Check();
    return file_->ReadAt(offset, buffer, n);
  }
  std::optional<uint64_t> SizeHint() const override { return file_->SizeHint(); }
  std::optional<FileStamp> Stamp() const override { return file_->Stamp(); }

 private:
  std::unique_ptr<SequentialFile> file_;
  const HostSystem* system_;
};

class CheckedWriting : public WritableFile {
 public:
  explicit CheckedWriting(std::unique_ptr<WritableFile> file) : file_(std::move(file)) {}
  void Append(std::string_view data) override {
    InterruptWatch::Check();
    file_->Append(data);
  }
  void Flush() override { file_->Flush(); }
  void Close() override { file_->Close(); }

 private:
  std::unique_ptr<WritableFile> file_;
};

}  // namespace

HostSystem::HostSystem(System* target, const std::string& collection,
                       std::function<void(Change)> commit_device)
    : SystemWrapper(target),
      collection_(collection),
      collection_target_(target->ResolveLinks(collection)),
      commit_device_(std::move(commit_device)) {}

void HostSystem::Check() const {
  if (!device_committed_) InterruptWatch::Check();
}

std::unique_ptr<SequentialFile> HostSystem::OpenForReading(const std::string& path) {
  Check();
  std::unique_ptr<SequentialFile> file = target()->OpenForReading(path);
  if (!collection_loaded_ && (path == collection_ || path == collection_target_)) {
    collection_loaded_ = StampOfOpened(*target(), *file, path);
  }
  return std::make_unique<CheckedReading>(std::move(file), this);
}

bool HostSystem::CollectionChanged() {
  if (!collection_loaded_) return false;
  try {
    return target()->StampOf(collection_target_) != *collection_loaded_;
  } catch (const Error&) {
    // What cannot be told is taken as changed: then neither file is written.
    return true;
  }
}

std::unique_ptr<WritableFile> HostSystem::OpenWritten(const std::string& path, WriteMode mode) {
  Check();
  if (mode == WriteMode::kRewrite && path == collection_target_) {
    // The collection rewritten in place: from here on only its old content in memory holds
    // the marks, so the device goes first.
    InterruptWatch::Deferred deferred;
    CommitDevice(Change::kRewrittenInPlace);
    return target()->OpenWritten(path, mode);
  }
  return target()->OpenWritten(path, mode);
}

std::unique_ptr<WritableFile> HostSystem::OpenForOverwriting(const std::string& path,
                                                             uint64_t size) {
  Check();
  if (path == collection_target_) {
    InterruptWatch::Deferred deferred;
    CommitDevice(Change::kRewrittenInPlace);
    CheckCollectionAgain();
  }
  return target()->OpenForOverwriting(path, size);
}

FileStamp HostSystem::StampOf(const std::string& path) {
  FileStamp stamp = target()->StampOf(path);
  // The add-in looks at the collection right before it is replaced: the look the device's
  // commit in between must not make stale.
  if (path == collection_target_) collection_seen_ = stamp;
  return stamp;
}

void HostSystem::CheckCollectionAgain() {
  if (!collection_seen_) return;
  if (target()->StampOf(collection_target_) != *collection_seen_) {
    throw FileChanged(collection_target_);
  }
}

std::unique_ptr<WritableFile> HostSystem::CreateExclusive(const std::string& path) {
  Check();
  if (before_collection_write_ &&
      path.compare(0, collection_target_.size() + kTemporaryMarker.size(),
                   collection_target_ + std::string(kTemporaryMarker)) == 0) {
    before_collection_write_();
  }
  return std::make_unique<CheckedWriting>(target()->CreateExclusive(path));
}

void HostSystem::MoveIntoPlace(const std::string& source, const std::string& target) {
  Check();
  if (target != collection_target_) {
    SystemWrapper::MoveIntoPlace(source, target);
    return;
  }
  // Both files or neither: a signal waits until the collection is in place too.
  //
  // The order, so that a kill or a power cut at any moment leaves each file old or new and
  // whole, and never a collection whose marks are cleared beside an old device file:
  //  1. Each temporary is durable before it is moved: the collection's by the add-in's flush
  //     before this call, the device's beside that (made durable ahead) or by its commit.
  //  2. The backups are second names made beside each file before its move, made durable by
  //     the one sync of that folder that follows the move (the name made first).
  //  3. The device's move, then the sync of its folder: the device is new for good before...
  //  4. ...the collection's move, then the sync of its folder, before the run reports success.
  // One sync per file and one per folder; two for a folder that holds both files, as the
  // device's move must be durable before the collection's begins.
  InterruptWatch::Deferred deferred;
  CommitDevice(Change::kReplaced);
  CheckCollectionAgain();
  SystemWrapper::MoveIntoPlace(source, target);
}

void HostSystem::CommitDevice(Change collection) {
  if (device_committed_) return;
  // Re-entered: the device's streamed file is made through this System, so its commit comes
  // back into MoveIntoPlace and StampOf for that file from inside the collection's own move or
  // rewrite. Another target, so those calls only forward; a signal that comes meanwhile waits
  // (the caller's Deferred) until both files are in place.
  try {
    commit_device_(collection);
  } catch (const Error& failure) {
    // Kept for device_failure(), since the exception goes to the caller of the file operation.
    device_failure_ = failure.description();
    throw Error(failure.number(),
                "the device file could not be written first: " + failure.description());
  }
  // Set only after success: a failed commit leaves signal checks on and the collection untouched.
  device_committed_ = true;
}

}  // namespace tarnova
