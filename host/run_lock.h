// One run per collection and per device at a time. The lock is an exclusive flock on each folder
// that holds a file of the run, not on the files themselves: they are replaced by rename while
// the lock is held, and a lock on the old file would not stop a run that opens the new one.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace tarnova {

class RunLock {
 public:
  ~RunLock();
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  // Locks every folder of `folders` (a folder named twice, or by two names, once), waiting up to
  // `wait` for another run to let go. Returns nullptr with *problem set when a folder cannot be
  // opened or stays locked (*busy is then true).
  static std::unique_ptr<RunLock> Acquire(const std::vector<std::string>& folders,
                                          std::chrono::milliseconds wait, std::string* problem,
                                          bool* busy);

 private:
  RunLock() = default;
  std::vector<int> descriptors_;
};

// Removes the temporary files that a killed run left beside `target`, its own and those of its
// backups (named as the file replacement names them); returns how many it removed.
int RemoveStaleTemporaries(const std::string& target);

}  // namespace tarnova
