#include "platform/replace_whole.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <utility>

#include "platform/error.h"

namespace tarnova {
namespace {

constexpr int kNameAttempts = 16;
// The in-place rewrite hands the file its content in pieces of this size.
constexpr size_t kPieceSize = size_t{1} << 16;

std::string TemporaryName(const std::string& target) {
  static std::mt19937_64 generator{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  uint64_t bits = generator();
  std::string name = target;
  name += kTemporaryMarker;
  for (int i = 0; i < 16; ++i, bits >>= 4) name += kHex[bits & 0xF];
  name += kTemporarySuffix;
  return name;
}

// Gathers small appends into large ones for a file whose appends reach the system at once.
class Gathering : public WritableFile {
 public:
  explicit Gathering(WritableFile& file) : file_(file) {}
  void Append(std::string_view data) override {
    pending_.append(data);
    if (pending_.size() >= kPieceSize) Push();
  }
  void Flush() override {
    Push();
    file_.Flush();
  }
  void Close() override {
    Push();
    file_.Close();
  }

 private:
  void Push() {
    if (pending_.empty()) return;
    const std::string piece = std::exchange(pending_, {});
    file_.Append(piece);
  }
  WritableFile& file_;
  std::string pending_;
};

// Content kept in memory.
class Collected : public WritableFile {
 public:
  explicit Collected(std::string& content) : content_(content) {}
  void Append(std::string_view data) override { content_.append(data); }
  void Flush() override {}
  void Close() override {}

 private:
  std::string& content_;
};

// Writes `content` to the file it is given a piece at a time.
std::function<void(WritableFile&)> InPieces(const std::string& content) {
  return [&content](WritableFile& out) {
    for (size_t at = 0; at < content.size(); at += kPieceSize) {
      out.Append(std::string_view(content).substr(at, kPieceSize));
    }
  };
}

void RemoveQuietly(System& system, const std::string& path) {
  try {
    system.RemoveFile(path);
  } catch (const Error&) {
    // Nothing more can be done; the target is intact either way.
  }
}

// Creates the temporary file beside `target`. Returns the failure when none could be made for
// lack of permission or room; throws for any other failure.
std::optional<Error> CreateTemporary(System& system, const std::string& target,
                                     std::string& temporary, std::unique_ptr<WritableFile>& file) {
  for (int attempt = 0; !file; ++attempt) {
    temporary = TemporaryName(target);
    try {
      file = system.CreateExclusive(temporary);
    } catch (const Error& failure) {
      if (failure.number() == kFileAlreadyExists && attempt + 1 < kNameAttempts) continue;
      if (failure.number() == kPermissionDenied || failure.number() == kDiskFull) return failure;
      throw;
    }
  }
  return std::nullopt;
}

// Writes the content into a temporary file and moves it onto `target`. Returns the failure,
// having removed the temporary file, when no temporary file could be made for lack of
// permission or room; throws for any other failure.
std::optional<Error> ReplaceThroughTemporary(System& system, const std::string& target,
                                             const std::function<void(WritableFile&)>& write,
                                             const std::optional<FileStamp>& expected) {
  std::string temporary;
  std::unique_ptr<WritableFile> file;
  if (std::optional<Error> failure = CreateTemporary(system, target, temporary, file)) {
    return failure;
  }
  try {
    write(*file);
    file->Flush();
    file->Close();
  } catch (const Error& failure) {
    file.reset();
    RemoveQuietly(system, temporary);
    if (failure.number() == kDiskFull) return failure;
    throw;
  } catch (...) {
    file.reset();
    RemoveQuietly(system, temporary);
    throw;
  }
  try {
    // As late as it can be: a program that changes the target between this look and the move
    // still loses its change, as the move cannot be made conditional on what it replaces.
    CheckUnchanged(system, target, expected);
    system.MoveIntoPlace(temporary, target);
  } catch (...) {
    RemoveQuietly(system, temporary);
    throw;
  }
  return std::nullopt;
}

void WriteContent(WritableFile& file, const std::function<void(WritableFile&)>& write) {
  Gathering gathered(file);
  write(gathered);
  gathered.Close();
}

// `no_temporary` is why the temporary file could not be made: the failure to report when the
// target does not exist, so that there is nothing to rewrite in place.
void ReplaceInPlace(System& system, const std::string& target,
                    const std::function<void(WritableFile&)>& write, const Error& no_temporary,
                    const std::optional<FileStamp>& expected) {
  std::string old_content;
  FileStamp read{};
  try {
    old_content = system.ReadWholeFile(target, &read);
  } catch (const Error& failure) {
    if (failure.number() == kFileNotFound) {
      if (expected && expected->exists) throw FileChanged(target);
      throw no_temporary;
    }
    throw;
  }
  if (expected && read != *expected) throw FileChanged(target);
  // The new content is made whole before the file is touched: `write` may read the old file
  // (the collection's lines are copied from it), and the room it needs is asked for first.
  std::string new_content;
  {
    Collected collected(new_content);
    write(collected);
  }
  // Room for the old content too, so that putting it back cannot fail for want of it.
  const uint64_t room = std::max<uint64_t>(new_content.size(), old_content.size());
  // A program that writes the file from here on, while it is rewritten, still loses its change:
  // nothing keeps another program from writing a file it may write.
  CheckUnchanged(system, target, expected);
  std::unique_ptr<WritableFile> file = system.OpenForOverwriting(target, room);
  try {
    WriteContent(*file, InPieces(new_content));
  } catch (...) {
    file.reset();
    try {
      file = system.OpenForOverwriting(target, old_content.size());
      // Piece by piece from the start: a failure part way has put back what it wrote.
      WriteContent(*file, InPieces(old_content));
    } catch (const Error& failure) {
      throw Error(failure.number(), target +
                                        " could not be rewritten, nor could its old content be "
                                        "put back: " +
                                        failure.description());
    }
    throw;
  }
}

}  // namespace

Error FileChanged(const std::string& path) {
  return Error(kPathFileAccessError,
               path +
                   " changed while the sync ran (another program wrote or replaced it), so "
                   "it was not replaced; sync again");
}

void CheckUnchanged(System& system, const std::string& path,
                    const std::optional<FileStamp>& expected) {
  if (expected && system.StampOf(path) != *expected) throw FileChanged(path);
}

void ReplaceWhole(System& system, const std::string& path,
                  const std::function<void(WritableFile&)>& write,
                  const std::optional<FileStamp>& expected) {
  const std::string target = system.ResolveLinks(path);
  system.CheckWritable(target);
  if (const std::optional<Error> no_temporary =
          ReplaceThroughTemporary(system, target, write, expected)) {
    ReplaceInPlace(system, target, write, *no_temporary, expected);
  }
}

Replacement::Replacement(System& system, const std::string& path)
    : system_(system), target_(system.ResolveLinks(path)) {
  system_.CheckWritable(target_);
  if (std::optional<Error> failure = CreateTemporary(system_, target_, temporary_, file_)) {
    throw *failure;
  }
}

Replacement::~Replacement() {
  if (done_) return;
  file_.reset();
  RemoveQuietly(system_, temporary_);
}

void Replacement::Complete() {
  if (!file_) return;
  file_->Flush();
  file_->Close();
  file_.reset();
}

void Replacement::Commit(const std::optional<FileStamp>& expected) {
  done_ = true;
  try {
    Complete();
    CheckUnchanged(system_, target_, expected);
    system_.MoveIntoPlace(temporary_, target_);
  } catch (...) {
    file_.reset();
    RemoveQuietly(system_, temporary_);
    throw;
  }
}

}  // namespace tarnova
