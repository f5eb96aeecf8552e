/*
 * Keeps a whole desktop system in maps, sets and lists, so that code written against System can
 * run without touching a disk or registry. Files are a sorted map from path to content: a reader
 * gets a copy of the content when it opens, while a writer changes the map directly, byte for byte
 * as it goes. Open writers are counted by path in open_for_writing_, which moving and removing
 * consult to refuse a busy file. Operations check their paths and conditions first, then change
 * the state and add to the timeline, so a refused one leaves both alone.
 */
#include "support/fake_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "platform/error.h"

namespace tarnova::testing {
namespace {

// Being noreturn lets callers use an iterator after the check that guards it, and lets
// ResolveLinks end without a return.
[[noreturn]] void FailOnPath(int32_t number, const std::string& path) {
  throw Error(number, std::string(StandardDescription(number)) + ": " + path);
}

std::string Lower(std::string text) {
  // The lambda takes an unsigned char because std::tolower is undefined for negative values, which
  // a plain char above 127 can have.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

std::optional<Error> CaughtError(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& e) {
    return e;
  }
  return std::nullopt;
}

// Since 0 stands for success, an Error that itself carries number 0 cannot be told apart here;
// CaughtError can show it.
int32_t ErrorNumberOf(const std::function<void()>& call) {
  const std::optional<Error> error = CaughtError(call);
  return error ? error->number() : 0;
}

// Reads from its own copy, so writing, replacing or removing the file later changes neither the
// bytes nor the stamp seen here.
class FakeSystem::ReadFile : public SequentialFile {
 public:
  ReadFile(FakeSystem* system, std::string path, std::string content, FileStamp stamp)
      : system_(system), path_(std::move(path)), content_(std::move(content)), stamp_(stamp) {}

  size_t Read(char* buffer, size_t n) override {
    // position_ never passes the end, so the subtraction cannot wrap. Reading 5 bytes with n = 3
    // returns 3, then 2, then 0.
    const size_t count = std::min(n, content_.size() - position_);
    std::memcpy(buffer, content_.data() + position_, count);
    position_ += count;
    return count;
  }
  // Leaves position_ alone, so it can be mixed with Read.
  size_t ReadAt(uint64_t offset, char* buffer, size_t n) override {
    // Must come before the subtraction below, which is unsigned and would wrap for an offset past
    // the end.
    if (offset >= content_.size()) return 0;
    const size_t count = std::min<size_t>(n, content_.size() - offset);
    std::memcpy(buffer, content_.data() + offset, count);
    return count;
  }
  std::optional<uint64_t> SizeHint() const override { return content_.size(); }
  std::optional<FileStamp> Stamp() const override { return stamp_; }

 private:
  FakeSystem* system_;
  std::string path_;
  std::string content_;  // as it was when opened
  FileStamp stamp_;
  size_t position_ = 0;
};

// Appended bytes are visible in the system at once, before Flush or Close. The writer counts as
// open from construction until Close or destruction, and must not outlive the FakeSystem.
class FakeSystem::WriteFile : public WritableFile {
 public:
  // With `over`, the bytes go over the old ones from the start and Close cuts the file there.
  WriteFile(FakeSystem* system, std::string path, bool over = false)
      : system_(system), path_(std::move(path)) {
    if (over) at_ = 0;
    system_->open_for_writing_.insert(path_);
  }
  ~WriteFile() override {
    if (closed_) return;
    // Erases through an iterator to drop one entry; erasing by value would also forget other
    // writers open on the same path. What was appended stays in the file.
    system_->open_for_writing_.erase(system_->open_for_writing_.find(path_));
    system_->Record("drop " + path_);
  }

  void Append(std::string_view data) override {
    CheckOpen();
    std::string& content = system_->files_[path_];
    if (at_) {
      // Replaces old bytes as far as they last, then grows the file. Over "abcdef", appending "XY"
      // gives "XYcdef" with at_ 2; appending "12345" then replaces the remaining 4 bytes and gives
      // "XY12345" with at_ 7.
      content.replace(*at_, std::min(data.size(), content.size() - *at_), data);
      *at_ += data.size();
    } else {
      content.append(data);
    }
    system_->Record("append " + path_);
  }
  void Flush() override {
    CheckOpen();
    system_->Record("flush " + path_);
  }
  void Close() override {
    CheckOpen();
    // Cuts off what is left of the old content: "XYcdef" with at_ 2 becomes "XY", and with nothing
    // appended the file ends up empty.
    if (at_) system_->files_[path_].resize(*at_);
    closed_ = true;
    system_->open_for_writing_.erase(system_->open_for_writing_.find(path_));
    system_->Record("close " + path_);
  }

 private:
  // A logic_error is not an Error, so CaughtError lets it through and the misuse is not mistaken
  // for a failed file operation.
  void CheckOpen() const {
    if (closed_) throw std::logic_error("file used after Close: " + path_);
  }

  FakeSystem* system_;
  std::string path_;
  std::optional<size_t> at_;
  bool closed_ = false;
};

// The documents folder and those above it are created; the library path is just text, with no file
// or folder behind it.
FakeSystem::FakeSystem()
    : documents_("C:\\Users\\Ann\\Documents"),
      library_path_("C:\\Programs\\Sync\\TarnovaDIDivi.dll"),
      time_{2009, 3, 5, 14, 7, 9} {
  AddFolder(*documents_);
}

FakeSystem::~FakeSystem() = default;

void FakeSystem::SetDocumentsFolder(std::optional<std::string> path) {
  documents_ = std::move(path);
}

// Repeated calls climb to the top: "C:\Docs\a.txt" gives "C:\Docs", then "C:", then nullopt.
std::optional<std::string> FakeSystem::Parent(const std::string& path) const {
  const size_t cut = path.rfind(separator_);
  if (cut == std::string::npos) return std::nullopt;
  return path.substr(0, cut);
}

void FakeSystem::AddFolder(const std::string& path) {
  std::optional<std::string> folder = path;
  if (!folder->empty() && folder->back() == separator_) folder->pop_back();
  // Stops at the first folder already present. That relies on the folders above a stored folder
  // being stored too, which MakeFolder keeps true by demanding an existing parent.
  for (; folder && folders_.insert(*folder).second; folder = Parent(*folder)) {
  }
}

void FakeSystem::AddFile(const std::string& path, std::string content) {
  if (std::optional<std::string> parent = Parent(path)) AddFolder(*parent);
  files_[path] = std::move(content);
}

void FakeSystem::SetHidden(const std::string& path, bool hidden) {
  if (hidden) {
    hidden_.insert(path);
  } else {
    hidden_.erase(path);
  }
}

std::optional<std::string> FakeSystem::FileContent(const std::string& path) const {
  const auto it = files_.find(path);
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> FakeSystem::Files() const {
  std::vector<std::string> paths;
  for (const auto& [path, content] : files_) paths.push_back(path);
  return paths;
}

void FakeSystem::AddRegistryKey(const std::string& subkey) {
  std::string path = Lower(subkey);
  for (;;) {
    // Indexing creates the key when it is missing and leaves existing values alone. "Software\A\B"
    // becomes "software\a\b", "software\a" and "software"; registry paths use the backslash
    // whatever separator_ is.
    registry_[path];
    const size_t cut = path.rfind('\\');
    if (cut == std::string::npos) break;
    path.resize(cut);
  }
}

void FakeSystem::SetRegistryValue(const std::string& subkey, const std::string& name, uint32_t type,
                                  std::vector<uint8_t> bytes) {
  AddRegistryKey(subkey);
  registry_[Lower(subkey)][Lower(name)] = RegistryEntry{type, std::move(bytes)};
}

void FakeSystem::SetRegistryString(const std::string& subkey, const std::string& name,
                                   const std::string& text) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  SetRegistryValue(subkey, name, kRegSz, std::move(bytes));
}

void FakeSystem::SetRegistryDword(const std::string& subkey, const std::string& name,
                                  uint32_t value) {
  std::vector<uint8_t> bytes;
  // Lowest byte first: 0x00000102 is stored as 02 01 00 00.
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
  SetRegistryValue(subkey, name, kRegDword, std::move(bytes));
}

// Tells three outcomes apart: a key that cannot be opened returns early, a missing value returns
// with key_opened set, and a found value also fills status, type and bytes.
RegistryRead FakeSystem::ReadRegistry(uint32_t root, const std::string& subkey,
                                      const std::string& name) {
  RegistryRead read;
  const std::string path = Lower(subkey);
  // An empty subkey means the root itself, which opens even when no key was ever added.
  if (root != kHkeyCurrentUser || (!path.empty() && registry_.count(path) == 0)) return read;
  read.key_opened = true;
  const auto found_key = registry_.find(path);
  if (found_key == registry_.end()) return read;
  const auto found = found_key->second.find(Lower(name));
  if (found == found_key->second.end()) return read;
  read.status = kRegistrySuccess;
  read.type = found->second.type;
  read.bytes = found->second.bytes;
  return read;
}

std::optional<std::string> FakeSystem::SpecialFolder(int32_t folder) {
  // An empty documents path is reported like an undeterminable one.
  if (folder != kSpecialFolderPersonal || !documents_ || documents_->empty()) return std::nullopt;
  return documents_;
}

// Splits the pattern at its last separator and returns the first matching name in that folder,
// without its path. "C:\Docs\*.txt" searches "C:\Docs" for "*.txt". Folders and files are both
// candidates.
std::optional<std::string> FakeSystem::FirstDirectoryEntry(const std::string& pattern) {
  if (pattern.find('\0') != std::string::npos) return std::nullopt;
  const std::optional<std::string> folder = Parent(pattern);
  if (!folder || !FolderExists(*folder)) return std::nullopt;
  std::string name_pattern = pattern.substr(folder->size() + 1);
  // A folder without a separator, such as "C:", is a root; it gets no "." and ".." entries.
  const bool root = folder->find(separator_) == std::string::npos;
  if (name_pattern.empty()) {
    // A folder given with a trailing separator lists itself first; a root has no "." entry.
    if (!root) return ".";
    name_pattern = "*";
  }

  std::vector<std::string> names;
  if (!root) names = {".", ".."};
  const std::string prefix = *folder + separator_;
  // Stops at the first path outside the folder; both containers are sorted.
  auto take = [&](const std::string& path) {
    if (path.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string name = path.substr(prefix.size());
    // A deeper path such as "C:\Docs\Sub\x" is passed over, yet the walk goes on, because more
    // direct entries can follow it.
    if (name.find(separator_) == std::string::npos && hidden_.count(path) == 0) {
      names.push_back(name);
    }
    return true;
  };
  // Paths sharing the prefix lie next to each other in sorted order, so the walk starts at the
  // first and ends when the prefix no longer fits.
  for (auto it = folders_.lower_bound(prefix); it != folders_.end() && take(*it); ++it) {
  }
  for (auto it = files_.lower_bound(prefix); it != files_.end() && take(it->first); ++it) {
  }
  // Folders and files were gathered one after the other and need merging into one order; the two
  // dot entries stay in front.
  std::sort(names.begin() + (root ? 0 : 2), names.end());
  for (const std::string& name : names) {
    if (MatchesWildcard(name_pattern, name)) return name;
  }
  return std::nullopt;
}

void FakeSystem::MakeFolder(const std::string& path) {
  CheckPathName(path);
  std::string folder = path;
  if (!folder.empty() && folder.back() == separator_) folder.pop_back();
  const std::optional<std::string> parent = Parent(folder);
  // Unlike AddFolder, this creates a single level, so a missing parent is an error; so is a path
  // without a separator, which has no parent.
  if (!parent || !FolderExists(*parent)) FailOnPath(kPathNotFound, path);
  if (FolderExists(folder) || FileExists(folder)) FailOnPath(kPathFileAccessError, path);
  folders_.insert(folder);
  Record("make-folder " + folder);
}

std::unique_ptr<SequentialFile> FakeSystem::OpenForReading(const std::string& path) {
  CheckPathName(path);
  const auto it = files_.find(path);
  if (it == files_.end()) {
    FailOnPath(FolderExists(path) ? kPathFileAccessError : kFileNotFound, path);
  }
  Record("open-read " + path);
  return std::make_unique<ReadFile>(this, path, it->second, StampOf(path));
}

// The old content stays whole until the first Append. The file must already exist; none is
// created.
std::unique_ptr<WritableFile> FakeSystem::OpenForOverwriting(const std::string& path,
                                                             uint64_t /*size*/) {
  CheckPathName(path);
  if (files_.count(path) == 0) FailOnPath(kFileNotFound, path);
  Record("open-over " + path);
  return std::make_unique<WriteFile>(this, path, true);
}

// A missing file gives a default stamp rather than an error. Rewriting a file with identical bytes
// gives an equal stamp, and two paths with the same content differ through the path's hash.
FileStamp FakeSystem::StampOf(const std::string& path) {
  CheckPathName(path);
  const auto it = files_.find(path);
  if (it == files_.end()) return FileStamp{};
  // The content stands for the last write: a file written anew differs in it.
  return FileStamp{true, 1, std::hash<std::string>{}(path), it->second.size(),
                   static_cast<int64_t>(std::hash<std::string>{}(it->second))};
}

std::unique_ptr<WritableFile> FakeSystem::OpenWritten(const std::string& path, WriteMode mode) {
  CheckPathName(path);
  const bool append = mode == WriteMode::kAppend;
  const std::optional<std::string> parent = Parent(path);
  if (!parent || !FolderExists(*parent)) FailOnPath(kPathNotFound, path);
  if (FolderExists(path)) FailOnPath(kPathFileAccessError, path);
  // Indexing creates a missing file in either mode, so the checks above must come first. Without
  // append, the old content is gone on opening, before anything is written.
  std::string& content = files_[path];
  if (!append) content.clear();
  Record((append ? "open-append " : "open-write ") + path);
  return std::make_unique<WriteFile>(this, path);
}

std::vector<std::string> FakeSystem::Temporaries() const {
  std::vector<std::string> names;
  for (const auto& [path, content] : files_) {
    // Looks through the whole path, so a folder name containing the marker counts as well.
    if (path.find(".tarnova-") != std::string::npos && path.ends_with(".tmp")) {
      names.push_back(path);
    }
  }
  return names;
}

std::unique_ptr<WritableFile> FakeSystem::CreateExclusive(const std::string& path) {
  CheckPathName(path);
  const std::optional<std::string> parent = Parent(path);
  if (!parent || !FolderExists(*parent)) FailOnPath(kPathNotFound, path);
  // A link occupies its name too, even when its target does not exist.
  if (FileExists(path) || FolderExists(path) || links_.count(path) != 0) {
    FailOnPath(kFileAlreadyExists, path);
  }
  files_[path].clear();
  Record("create " + path);
  return std::make_unique<WriteFile>(this, path);
}

// Replaces an existing target. The checks precede the first change, so a refused move leaves both
// files intact. Hidden and read-only marks belong to paths and do not move with the content.
void FakeSystem::MoveIntoPlace(const std::string& source, const std::string& target) {
  CheckPathName(source);
  CheckPathName(target);
  const auto it = files_.find(source);
  if (it == files_.end()) FailOnPath(kFileNotFound, source);
  // Windows refuses to move a file that is still open for writing.
  if (open_for_writing_.count(source) != 0) FailOnPath(kPermissionDenied, source);
  if (open_for_writing_.count(target) != 0) FailOnPath(kPermissionDenied, target);
  const std::optional<std::string> parent = Parent(target);
  if (!parent || !FolderExists(*parent)) FailOnPath(kPathNotFound, target);
  // The content is taken out and the source erased before the target is stored; in this order,
  // moving a file onto itself keeps it.
  std::string content = std::move(it->second);
  files_.erase(it);
  files_[target] = std::move(content);
  Record("replace " + source + " -> " + target);
}

void FakeSystem::RemoveFile(const std::string& path) {
  CheckPathName(path);
  const auto it = files_.find(path);
  if (it == files_.end()) FailOnPath(kFileNotFound, path);
  // Only writers block removal; an open reader works on its own copy.
  if (open_for_writing_.count(path) != 0) FailOnPath(kPermissionDenied, path);
  files_.erase(it);
  Record("remove " + path);
}

// Looks up the whole path, not the folders within it, and needs no file at the end. With a to b
// and b to c, it returns c.
std::string FakeSystem::ResolveLinks(const std::string& path) {
  CheckPathName(path);
  std::string current = path;
  // The limit ends circular links: a chain of 39 links resolves, while 40 or a loop fails with the
  // path first asked for.
  for (int followed = 0; followed < 40; ++followed) {
    const auto it = links_.find(current);
    if (it == links_.end()) return current;
    current = it->second;
  }
  FailOnPath(kPathFileAccessError, path);
}

// The one place that consults the read-only marks; opening, moving and removing ignore them. A
// path without a mark passes even if no file exists there.
void FakeSystem::CheckWritable(const std::string& path) {
  CheckPathName(path);
  if (read_only_.count(path) != 0) FailOnPath(kPermissionDenied, path);
}

void FakeSystem::SetReadOnly(const std::string& path, bool read_only) {
  if (read_only) {
    read_only_.insert(path);
  } else {
    read_only_.erase(path);
  }
}

WindowHandle FakeSystem::FindTopLevelWindow(const std::string& title) {
  // Recorded before the search, so a lookup that finds nothing shows up as well.
  Record("find-window " + title);
  const auto it = std::find(windows_.begin(), windows_.end(), title);
  if (it == windows_.end()) return 0;
  // Handles follow from the position, the first being 0x10000 and the third 0x10008, so none is 0,
  // the answer for no window. Of equal titles the first added wins.
  return static_cast<WindowHandle>(0x10000 + 4 * (it - windows_.begin()));
}

// Returns at once without waiting for anyone; the text and icon are kept in boxes(), the timeline
// gets the title.
void FakeSystem::ShowMessageBox(const std::string& title, const std::string& text, BoxIcon icon) {
  boxes_.push_back(Box{title, text, icon});
  Record("box " + title);
}

// English names whatever the locale, so expected texts stay the same on any machine. Months count
// from 1: 3 gives "Mar", while 0 and 13 throw.
std::string FakeSystem::AbbreviatedMonthName(int month) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (month < 1 || month > 12) throw Error(kInvalidProcedureCall);
  return kMonths[month - 1];
}

}  // namespace tarnova::testing
