// Replacing a file whole: the one way the project rewrites a file it keeps (the collection, the
// device file of tarnova-host).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/system.h"

namespace tarnova {

// Writes the new content of `path` with `write`, which appends it to the file it is given and
// may be called more than once (each call writes the whole content afresh).
//
// - A symbolic link at `path` is followed: its target is replaced and the link stays.
// - A target that may not be written (CheckWritable) is not written.
// - The content goes to a new temporary file beside the target, with a unique name of the form
//   "<target>.tarnova-<16 hex digits>.tmp", created exclusively; once it is complete and
//   durable it is moved onto the target in one step, taking the target's permissions. A
//   failure leaves the old file as it was and removes the temporary file.
// - Where no temporary file can be made (the folder may not be written, or the disk has no
//   room for a second copy), the target is rewritten in place, its old content kept in memory
//   and put back when the rewrite fails. `write` is then called once to measure the new
//   content, and the rewrite starts only when the file can take it and the old content again
//   (the file-size limit and the room on the disk); it writes over the old bytes and cuts the
//   file last, so that a failure leaves it no shorter than it was.
// - With `expected` (the stamp of the file as the caller read it), the target must still be
//   that file right before it is replaced; when it is not, nothing is replaced and the Error
//   of FileChanged() is thrown, so that what another program wrote meanwhile is kept.
//
// Throws the Error of the step that failed; the target then holds its old content. An
// exception other than Error from `write` (an interruption) passes through, with the
// temporary file removed.
void ReplaceWhole(System& system, const std::string& path,
                  const std::function<void(WritableFile&)>& write,
                  const std::optional<FileStamp>& expected = std::nullopt);

// The Error for a file that another program changed or replaced since it was read (75).
Error FileChanged(const std::string& path);
// Throws FileChanged(path) unless the file at `path` has the stamp `expected`; returns at once
// without one.
void CheckUnchanged(System& system, const std::string& path,
                    const std::optional<FileStamp>& expected);

// The first way of ReplaceWhole in two steps, for content written over a long time (a file
// streamed as it is made): the temporary file is made now, written through file(), and moved
// onto the target by Commit(). Destroying it uncommitted removes the temporary file.
class Replacement {
 public:
  // Follows links of `path` and checks the target may be written, as ReplaceWhole does, then
  // creates the temporary file. Throws Error: 70 or 61 when no temporary file can be made (the
  // caller may then write the content later with ReplaceWhole, which rewrites in place).
  Replacement(System& system, const std::string& path);
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  ~Replacement();

  WritableFile& file() { return *file_; }
  const std::string& temporary() const { return temporary_; }
  // Makes the content durable and closes the file; throws Error (61 when the disk turns out to
  // be full), the temporary file left to the destructor.
  void Complete();
  // Completes the file when that was not done, and moves it onto the target; throws Error, the
  // target as it was and the temporary file removed. With `expected`, the target is checked
  // right before the move as ReplaceWhole checks it. Called once.
  void Commit(const std::optional<FileStamp>& expected = std::nullopt);

 private:
  System& system_;
  std::string target_;
  std::string temporary_;
  std::unique_ptr<WritableFile> file_;
  bool done_ = false;
};

// The marker in the names of the temporary files, for finding those a killed run left behind.
inline constexpr std::string_view kTemporaryMarker = ".tarnova-";
inline constexpr std::string_view kTemporarySuffix = ".tmp";

}  // namespace tarnova
