// The one way the tests inject faults: a System that forwards every call to another (the
// in-memory FakeSystem, or the POSIX System on real files) and makes chosen file operations fail,
// or simulates a crash.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/system.h"

namespace tarnova::testing {

// The file operations a fault can be injected into.
enum class FileOp {
  kOpenForReading,
  kRead,
  kOpenForWriting,  // rewriting, appending and overwriting
  kCreateExclusive,
  kAppend,
  kFlush,
  kClose,
  kReplace,
  kRemove,
  kMakeFolder,
};

// Thrown by every file operation once a crash has been simulated. It derives from nothing, so
// only a catch-all can stop it: the code under test cannot mistake it for a failure it handles.
struct SimulatedCrash {};

class FaultySystem : public SystemWrapper {
 public:
  explicit FaultySystem(System* target) : SystemWrapper(target) {}

  // The (skip + 1)-th future call of `op` (counting only calls on paths that contain
  // `path_part`; a move is "SOURCE -> TARGET") throws Error(error_number) and does nothing else.
  void FailNext(FileOp op, int32_t error_number, int skip = 0, std::string path_part = "");
  // Every future call of `op` on such a path throws Error(error_number).
  void FailAlways(FileOp op, int32_t error_number, std::string path_part = "");
  // After `appends` more successful appends, every file operation throws SimulatedCrash; what
  // reached the files stays as it was.
  void CrashAfterAppends(int appends);
  bool crashed() const { return crashed_; }

  std::unique_ptr<SequentialFile> OpenForReading(const std::string& path) override;
  std::unique_ptr<WritableFile> OpenWritten(const std::string& path, WriteMode mode) override;
  std::unique_ptr<WritableFile> OpenForOverwriting(const std::string& path, uint64_t size) override;
  std::unique_ptr<WritableFile> CreateExclusive(const std::string& path) override;
  void MoveIntoPlace(const std::string& source, const std::string& target) override;
  void RemoveFile(const std::string& path) override;
  void MakeFolder(const std::string& path) override;

  // Throws SimulatedCrash after a crash, or the injected fault due for this call.
  void Before(FileOp op, const std::string& path);
  void AfterAppend();

 private:
  struct Fault {
    FileOp op;
    int32_t number;
    int skip;
    std::string path_part;
    bool always;
  };

  std::vector<Fault> faults_;
  std::optional<int> appends_before_crash_;
  bool crashed_ = false;
};

}  // namespace tarnova::testing
