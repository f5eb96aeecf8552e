#include "platform/replace_whole.h"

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
                                             const std::function<void(WritableFile&)>& write) {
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
                    const std::function<void(WritableFile&)>& write, const Error& no_temporary) {
  std::string old_content;
  try {
    old_content = system.ReadWholeFile(target);
  } catch (const Error& failure) {
    if (failure.number() == kFileNotFound) throw no_temporary;
    throw;
  }
  // The new content is made whole before the file is touched: `write` may read the old file
  // (the collection's lines are copied from it).
  std::string new_content;
  {
    Collected collected(new_content);
    write(collected);
  }
  // Opening empties the file: from here on the old content lives only in memory.
  std::unique_ptr<WritableFile> file = system.OpenForRewriting(target);
  try {
    WriteContent(*file, [&new_content](WritableFile& out) {
      for (size_t at = 0; at < new_content.size(); at += kPieceSize) {
        out.Append(std::string_view(new_content).substr(at, kPieceSize));
      }
    });
  } catch (...) {
    file.reset();
    try {
      file = system.OpenForRewriting(target);
      WriteContent(*file, [&old_content](WritableFile& out) { out.Append(old_content); });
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

void ReplaceWhole(System& system, const std::string& path,
                  const std::function<void(WritableFile&)>& write) {
  const std::string target = system.ResolveLinks(path);
  system.CheckWritable(target);
  if (const std::optional<Error> no_temporary = ReplaceThroughTemporary(system, target, write)) {
    ReplaceInPlace(system, target, write, *no_temporary);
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

void Replacement::Commit() {
  done_ = true;
  try {
    Complete();
    system_.MoveIntoPlace(temporary_, target_);
  } catch (...) {
    file_.reset();
    RemoveQuietly(system_, temporary_);
    throw;
  }
}

}  // namespace tarnova
