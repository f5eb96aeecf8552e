/*
 * Passes each file operation through Before(), which either throws or lets the call go on to the
 * wrapped system. Opened files come back in wrappers that point to the same FaultySystem, so their
 * later reads, appends, flushes and closes draw on the same fault list and crash state as the
 * calls on the system itself. The wrappers do not own that system, which must therefore outlive
 * them. Each append that succeeds is also reported to AfterAppend(), which counts down to the
 * simulated crash.
 */
#include "support/faulty_system.h"

#include <memory>
#include <utility>

namespace tarnova::testing {
namespace {

class FaultyReading : public SequentialFile {
 public:
  FaultyReading(FaultySystem* system, std::string path, std::unique_ptr<SequentialFile> file)
      : system_(system), path_(std::move(path)), file_(std::move(file)) {}
  size_t Read(char* buffer, size_t n) override {
    system_->Before(FileOp::kRead, path_);
    return file_->Read(buffer, n);
  }
  size_t ReadAt(uint64_t offset, char* buffer, size_t n) override {
    system_->Before(FileOp::kRead, path_);
    return file_->ReadAt(offset, buffer, n);
  }
  // SizeHint() and Stamp() skip Before(): they use up no fault and still answer after a crash.
  std::optional<uint64_t> SizeHint() const override { return file_->SizeHint(); }
  std::optional<FileStamp> Stamp() const override { return file_->Stamp(); }

 private:
  FaultySystem* system_;
  std::string path_;
  std::unique_ptr<SequentialFile> file_;
};

class FaultyWriting : public WritableFile {
 public:
  FaultyWriting(FaultySystem* system, std::string path, std::unique_ptr<WritableFile> file)
      : system_(system), path_(std::move(path)), file_(std::move(file)) {}
  void Append(std::string_view data) override {
    system_->Before(FileOp::kAppend, path_);
    file_->Append(data);
    // Reached only when the wrapped append returned, so a failed append does not bring the crash
    // nearer.
    system_->AfterAppend();
  }
  void Flush() override {
    system_->Before(FileOp::kFlush, path_);
    file_->Flush();
  }
  void Close() override {
    system_->Before(FileOp::kClose, path_);
    file_->Close();
  }

 private:
  FaultySystem* system_;
  std::string path_;
  std::unique_ptr<WritableFile> file_;
};

}  // namespace

// New faults go to the end of the list, so an earlier one that is due wins. An empty `path_part`
// is found in every path.
void FaultySystem::FailNext(FileOp op, int32_t error_number, int skip, std::string path_part) {
  faults_.push_back(Fault{op, error_number, skip, std::move(path_part), false});
}

void FaultySystem::FailAlways(FileOp op, int32_t error_number, std::string path_part) {
  faults_.push_back(Fault{op, error_number, 0, std::move(path_part), true});
}

void FaultySystem::CrashAfterAppends(int appends) {
  appends_before_crash_ = appends;
  // The countdown is looked at only after an append, so a count of zero must set the crash here or
  // one more append would get through.
  if (appends <= 0) crashed_ = true;
}

void FaultySystem::Before(FileOp op, const std::string& path) {
  if (crashed_) throw SimulatedCrash{};
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->op != op || path.find(it->path_part) == std::string::npos) continue;
    // A skipped fault lets the search go on, so one call can count down several faults. A fault
    // that throws ends the search, and those behind it do not count that call.
    if (it->skip > 0) {
      --it->skip;
      continue;
    }
    // Copied first, because erase() invalidates `it`.
    const int32_t number = it->number;
    if (!it->always) faults_.erase(it);
    throw Error(number);
  }
}

void FaultySystem::AfterAppend() {
  // With a count of 2, the first append leaves 1 and the second reaches 0 and sets the crash; the
  // second append's data is already in the file. The count is shared by all files.
  if (appends_before_crash_ && --*appends_before_crash_ <= 0) crashed_ = true;
}

std::unique_ptr<SequentialFile> FaultySystem::OpenForReading(const std::string& path) {
  Before(FileOp::kOpenForReading, path);
  return std::make_unique<FaultyReading>(this, path, SystemWrapper::OpenForReading(path));
}

std::unique_ptr<WritableFile> FaultySystem::OpenWritten(const std::string& path, WriteMode mode) {
  // Checked before the wrapped open, so an injected failure of a rewrite leaves the old content in
  // place.
  Before(FileOp::kOpenForWriting, path);
  return std::make_unique<FaultyWriting>(this, path, SystemWrapper::OpenWritten(path, mode));
}

std::unique_ptr<WritableFile> FaultySystem::OpenForOverwriting(const std::string& path,
                                                               uint64_t size) {
  Before(FileOp::kOpenForWriting, path);
  return std::make_unique<FaultyWriting>(this, path, SystemWrapper::OpenForOverwriting(path, size));
}

std::unique_ptr<WritableFile> FaultySystem::CreateExclusive(const std::string& path) {
  Before(FileOp::kCreateExclusive, path);
  return std::make_unique<FaultyWriting>(this, path, SystemWrapper::CreateExclusive(path));
}

void FaultySystem::MoveIntoPlace(const std::string& source, const std::string& target) {
  // Both paths are in the text, so a `path_part` may match either one; starting it with "-> " ties
  // it to the target.
  Before(FileOp::kReplace, source + " -> " + target);
  SystemWrapper::MoveIntoPlace(source, target);
}

void FaultySystem::RemoveFile(const std::string& path) {
  Before(FileOp::kRemove, path);
  SystemWrapper::RemoveFile(path);
}

void FaultySystem::MakeFolder(const std::string& path) {
  Before(FileOp::kMakeFolder, path);
  SystemWrapper::MakeFolder(path);
}

}  // namespace tarnova::testing
