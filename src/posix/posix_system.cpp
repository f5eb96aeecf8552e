#include "posix/posix_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <utility>

#include "platform/error.h"
#include "posix/parent_folder.h"
#include "posix/user_dirs.h"
#include "posix/workers.h"
#include "posix/write_behind.h"

namespace tarnova {

namespace {

// ERROR_INVALID_HANDLE, for a root or key handle that names no key.
constexpr int32_t kRegistryInvalidHandle = 6;

constexpr std::array<std::pair<uint32_t, const char*>, 5> kRootKeys = {{
    {0x80000000u, "HKEY_CLASSES_ROOT"},
    {kHkeyCurrentUser, "HKEY_CURRENT_USER"},
    {0x80000002u, "HKEY_LOCAL_MACHINE"},
    {0x80000003u, "HKEY_USERS"},
    {0x80000005u, "HKEY_CURRENT_CONFIG"},
}};

FileStamp StampFrom(const struct stat& info) {
  return FileStamp{true, static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
                   static_cast<uint64_t>(info.st_size),
                   static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 +
                       static_cast<int64_t>(info.st_mtim.tv_nsec)};
}

class PosixSequentialFile : public SequentialFile {
 public:
  PosixSequentialFile(int fd, std::string path, FileStamp stamp)
      : fd_(fd), path_(std::move(path)), stamp_(stamp) {}
  ~PosixSequentialFile() override { close(fd_); }

  size_t Read(char* buffer, size_t n) override {
    for (;;) {
      const ssize_t got = read(fd_, buffer, n);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) throw FileError(errno, path_);
    }
  }

  size_t ReadAt(uint64_t offset, char* buffer, size_t n) override {
    size_t done = 0;
    while (done < n) {
      const ssize_t got = pread(fd_, buffer + done, n - done, static_cast<off_t>(offset + done));
      if (got == 0) break;
      if (got > 0) {
        done += static_cast<size_t>(got);
      } else if (errno != EINTR) {
        throw FileError(errno, path_);
      }
    }
    return done;
  }

  std::optional<uint64_t> SizeHint() const override {
    struct stat st {};
    if (fstat(fd_, &st) != 0 || st.st_size < 0) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
  }
  std::optional<FileStamp> Stamp() const override { return stamp_; }

 private:
  int fd_;
  std::string path_;
  FileStamp stamp_;
};

// Written behind and made durable on the way, on threads of their own, for the files written
// whole; written through for the log, whose lines must reach the file one by one, and for a file
// written over in place, which `cut` ends at Close() where the writing stopped.
class PosixWritableFile : public WritableFile {
 public:
  PosixWritableFile(int fd, std::string path, bool whole, bool cut = false)
      : fd_(fd), path_(std::move(path)), cut_(cut) {
    if (whole) {
      behind_ =
          std::make_unique<WriteBehind>([this](std::string_view data) { WriteAll(data); },
                                        [fd] {
                                          // EINVAL: a file that cannot be synced, which the final
                                          // fsync lets pass too.
                                          return fdatasync(fd) == 0 || errno == EINVAL ? 0 : errno;
                                        });
    }
  }
  ~PosixWritableFile() override {
    if (fd_ < 0) return;
    // Writes what is queued, quietly, and lets a sync under way end, before the descriptor goes.
    behind_.reset();
    close(fd_);
  }

  void Append(std::string_view data) override {
    if (!data.empty()) synced_ = false;
    if (behind_) {
      behind_->Append(data);
    } else {
      WriteAll(data);
    }
  }

  void Flush() override {
    // Durable already: another fsync would cost the disk a commit for nothing.
    if (synced_) return;
    if (behind_) {
      if (const int failed = behind_->Finish(); failed != 0) throw FileError(failed, path_);
    }
    if (fsync(fd_) != 0 && errno != EINVAL) throw FileError(errno, path_);
    synced_ = true;
  }

  void Close() override {
    if (cut_) {
      if (ftruncate(fd_, static_cast<off_t>(written_)) != 0) throw FileError(errno, path_);
      synced_ = false;
    }
    Flush();
    behind_.reset();
    const int fd = std::exchange(fd_, -1);
    if (close(fd) != 0) throw FileError(errno, path_);
  }

 private:
  // Called by one thread at a time: the caller's for the log, the writing one's otherwise.
  void WriteAll(std::string_view data) {
    while (!data.empty()) {
      const ssize_t put = write(fd_, data.data(), data.size());
      if (put < 0) {
        if (errno == EINTR) continue;
        throw FileError(errno, path_);
      }
      data.remove_prefix(static_cast<size_t>(put));
      written_ += static_cast<uint64_t>(put);
    }
  }

  int fd_;
  const std::string path_;
  const bool cut_;
  uint64_t written_ = 0;
  bool synced_ = false;  // flushed, and nothing appended since
  // Last, so that it goes first: its thread has stopped before the members it uses go.
  std::unique_ptr<WriteBehind> behind_;
};

// The Error for a file that is no regular file where one is needed.
Error NotARegularFile(const std::string& path) {
  return Error(kPathFileAccessError, std::string(StandardDescription(kPathFileAccessError)) + ": " +
                                         path + " (not a regular file)");
}

// Opens without waiting (a FIFO would block until another program opened its other end), then
// takes the descriptor back to blocking I/O once `accept` has approved what was opened.
// `info` receives what fstat tells of the file opened.
int OpenWithoutWaiting(const std::string& path, int flags, bool folder_missing,
                       bool (*accept)(mode_t), struct stat* opened = nullptr) {
  CheckPathName(path);
  const int fd = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) throw FileError(errno, path, folder_missing);
  struct stat own {};
  struct stat& info = opened != nullptr ? *opened : own;
  if (fstat(fd, &info) != 0) {
    const int error = errno;
    close(fd);
    throw FileError(error, path);
  }
  if (!accept(info.st_mode)) {
    close(fd);
    if (S_ISDIR(info.st_mode)) throw FileError(EISDIR, path);
    throw NotARegularFile(path);
  }
  const int status = fcntl(fd, F_GETFL);
  if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    const int error = errno;
    close(fd);
    throw FileError(error, path);
  }
  return fd;
}

class PosixSystem : public System {
 public:
  explicit PosixSystem(PosixSystemOptions options);

  RegistryRead ReadRegistry(uint32_t root, const std::string& subkey,
                            const std::string& name) override;

  char PathSeparator() const override { return '/'; }
  std::optional<std::string> SpecialFolder(int32_t folder) override;
  std::optional<std::string> FirstDirectoryEntry(const std::string& pattern) override;
  void MakeFolder(const std::string& path) override;
  std::string LibraryPath() override;

  std::unique_ptr<SequentialFile> OpenForReading(const std::string& path) override;
  std::unique_ptr<WritableFile> OpenWritten(const std::string& path, WriteMode mode) override;
  std::unique_ptr<WritableFile> OpenForOverwriting(const std::string& path, uint64_t size) override;
  std::unique_ptr<WritableFile> CreateExclusive(const std::string& path) override;
  void MoveIntoPlace(const std::string& source, const std::string& target) override;
  void RemoveFile(const std::string& path) override;
  std::string ResolveLinks(const std::string& path) override;
  FileStamp StampOf(const std::string& path) override;
  void CheckWritable(const std::string& path) override;

  WindowHandle FindTopLevelWindow(const std::string& title) override;
  void ShowMessageBox(const std::string& title, const std::string& text, BoxIcon icon) override;

  LocalTime CurrentLocalTime() override;
  std::string AbbreviatedMonthName(int month) override;
  uint32_t LastSystemError() const override { return last_error_; }
  std::unique_ptr<Workers> StartWorkers(size_t pieces, std::function<void(size_t)> work) override {
    // One piece is a wait beside the caller (a flush), worth its thread on any machine.
    return StartQuietWorkers(pieces == 1 ? 1 : WorkThreads(), pieces, std::move(work));
  }

 private:
  PosixSystemOptions options_;
  // The registry, folder and window calls here make no system call that can fail, so the code
  // they record is 0, as on a Windows machine where they succeed.
  uint32_t last_error_ = 0;
};

}  // namespace

Error FileError(int error, const std::string& path, bool folder_missing) {
  int32_t number = kPathFileAccessError;
  switch (error) {
    case ENOENT:
      number = folder_missing ? kPathNotFound : kFileNotFound;
      break;
    case ENOTDIR:
      number = kPathNotFound;
      break;
    case EACCES:
    case EPERM:
    case EROFS:
      number = kPermissionDenied;
      break;
    case ENOSPC:
    case EDQUOT:
      number = kDiskFull;
      break;
    default:
      break;
  }
  // The system's reason only where it says more than the number's own text.
  const std::string_view standard = StandardDescription(number);
  const std::string reason = std::strerror(error);
  return Error(number, std::string(standard) + ": " + path +
                           (reason == standard ? std::string() : " (" + reason + ")"));
}

bool SyncFolderOf(const std::string& path) {
  const int dir = open(ParentFolder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  const bool synced = fsync(dir) == 0;
  close(dir);
  return synced;
}

PosixSystem::PosixSystem(PosixSystemOptions options) : options_(std::move(options)) {}

RegistryRead PosixSystem::ReadRegistry(uint32_t root, const std::string& subkey,
                                       const std::string& name) {
  last_error_ = 0;
  RegistryRead read;
  const char* root_name = nullptr;
  for (const auto& [number, root_key] : kRootKeys) {
    if (number == root) root_name = root_key;
  }
  if (root_name == nullptr) {
    read.status = kRegistryInvalidHandle;
    return read;
  }
  const std::string path = subkey.empty() ? root_name : std::string(root_name) + "\\" + subkey;
  const RegFile::Key* key = options_.registry.FindKey(path);
  if (key == nullptr) return read;
  read.key_opened = true;
  const RegValue* value = RegFile::FindValue(*key, name);
  if (value == nullptr) return read;
  read.status = kRegistrySuccess;
  read.type = value->type;
  read.bytes = value->data;
  return read;
}

std::optional<DocumentsFolder> FindDocumentsFolder(const std::optional<std::string>& given) {
  DocumentsFolder found;
  if (given) {
    found = {*given, "--documents"};
  } else if (const char* xdg = std::getenv("XDG_DOCUMENTS_DIR"); xdg != nullptr && *xdg) {
    found = {xdg, "$XDG_DOCUMENTS_DIR"};
  } else if (std::optional<std::string> user_dirs = UserDirsDocumentsFolder()) {
    found = {std::move(*user_dirs), "XDG_DOCUMENTS_DIR of the user-dirs file"};
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home) {
    found = {std::string(home) + "/Documents", "$HOME/Documents"};
  }
  while (found.path.size() > 1 && found.path.back() == '/') found.path.pop_back();
  if (found.path.empty()) return std::nullopt;
  return found;
}

std::optional<std::string> PosixSystem::SpecialFolder(int32_t folder) {
  last_error_ = 0;
  if (folder != kSpecialFolderPersonal) return std::nullopt;
  std::optional<DocumentsFolder> found = FindDocumentsFolder(options_.documents_folder);
  if (!found) return std::nullopt;
  return std::move(found->path);
}

std::optional<std::string> PosixSystem::FirstDirectoryEntry(const std::string& pattern) {
  last_error_ = 0;
  if (pattern.empty() || pattern.find('\0') != std::string::npos) return std::nullopt;
  struct stat info {};
  // A folder followed by the separator lists its own "." entry.
  if (pattern.back() == '/') {
    if (stat(pattern.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    return ".";
  }
  const size_t cut = pattern.rfind('/');
  const std::string folder =
      cut == std::string::npos ? "." : (cut == 0 ? "/" : pattern.substr(0, cut));
  const std::string element = cut == std::string::npos ? pattern : pattern.substr(cut + 1);
  // Dot-files are this system's hidden entries.
  const auto visible = [](std::string_view name) { return !name.empty() && name[0] != '.'; };
  if (element.find_first_of("*?") == std::string::npos) {
    if (!visible(element) || lstat(pattern.c_str(), &info) != 0) return std::nullopt;
    return element;
  }
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return std::nullopt;
  std::optional<std::string> found;
  while (const dirent* entry = readdir(dir)) {
    if (visible(entry->d_name) && MatchesWildcard(element, entry->d_name)) {
      found = entry->d_name;
      break;
    }
  }
  closedir(dir);
  return found;
}

void PosixSystem::MakeFolder(const std::string& path) {
  last_error_ = 0;
  CheckPathName(path);
  if (mkdir(path.c_str(), 0777) == 0) return;
  const int error = errno;
  if (error == ENOENT || error == ENOTDIR) throw FileError(error, ParentFolder(path), true);
  throw FileError(error, path);
}

std::string PosixSystem::LibraryPath() {
  if (options_.library_path) return *options_.library_path;
  std::string path(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  if (length < 0 || static_cast<size_t>(length) >= path.size()) {
    throw FileError(length < 0 ? errno : ENAMETOOLONG, "/proc/self/exe");
  }
  path.resize(static_cast<size_t>(length));
  return path;
}

std::unique_ptr<SequentialFile> PosixSystem::OpenForReading(const std::string& path) {
  // Only a regular file has an end: a FIFO or a device could be read for ever.
  struct stat info {};
  const int fd = OpenWithoutWaiting(
      path, O_RDONLY, false, [](mode_t mode) { return S_ISREG(mode); }, &info);
  return std::make_unique<PosixSequentialFile>(fd, path, StampFrom(info));
}

std::unique_ptr<WritableFile> PosixSystem::OpenWritten(const std::string& path, WriteMode mode) {
  const bool append = mode == WriteMode::kAppend;
  const int flags = O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC);
  // A device such as /dev/null may take the lines; a FIFO or a folder may not.
  const int fd = OpenWithoutWaiting(path, flags, true,
                                    [](mode_t type) { return S_ISREG(type) || S_ISCHR(type); });
  return std::make_unique<PosixWritableFile>(fd, path, false);
}

std::unique_ptr<WritableFile> PosixSystem::OpenForOverwriting(const std::string& path,
                                                              uint64_t size) {
  struct stat info {};
  const int fd = OpenWithoutWaiting(
      path, O_WRONLY, false, [](mode_t mode) { return S_ISREG(mode); }, &info);
  const auto refuse = [&](int error, const std::string& why) {
    close(fd);
    const Error failure = FileError(error, path);
    throw Error(failure.number(), failure.description() + ": " + why);
  };
  struct rlimit limit {};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      size > limit.rlim_cur) {
    refuse(EFBIG, std::to_string(size) + " bytes would exceed the process's file-size limit of " +
                      std::to_string(limit.rlim_cur));
  }
  const auto old_size = static_cast<uint64_t>(info.st_size);
  if (size > old_size) {
    // The room is taken now where the file system can reserve it, so that no other program
    // fills the disk before the rewrite is done; elsewhere the free space is counted.
    int reserved = EOPNOTSUPP;
#ifdef FALLOC_FL_KEEP_SIZE
    reserved = fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(old_size),
                         static_cast<off_t>(size - old_size)) == 0
                   ? 0
                   : errno;
#endif
    if (reserved == ENOSPC || reserved == EDQUOT || reserved == EFBIG) {
      refuse(reserved, "no room for its " + std::to_string(size) + " bytes");
    }
    if (reserved != 0) {
      struct statvfs disk {};
      const uint64_t held = static_cast<uint64_t>(info.st_blocks) * 512;
      if (fstatvfs(fd, &disk) == 0 && size > held) {
        const uint64_t free_blocks = geteuid() == 0 ? disk.f_bfree : disk.f_bavail;
        if (size - held > free_blocks * disk.f_frsize) {
          refuse(ENOSPC, "no room for its " + std::to_string(size) + " bytes");
        }
      }
    }
  }
  return std::make_unique<PosixWritableFile>(fd, path, false, true);
}

std::unique_ptr<WritableFile> PosixSystem::CreateExclusive(const std::string& path) {
  CheckPathName(path);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) {
      throw Error(kFileAlreadyExists,
                  std::string(StandardDescription(kFileAlreadyExists)) + ": " + path);
    }
    throw FileError(errno, path, true);
  }
  return std::make_unique<PosixWritableFile>(fd, path, true);
}

void PosixSystem::MoveIntoPlace(const std::string& source, const std::string& target) {
  CheckPathName(source);
  CheckPathName(target);
  struct stat old {};
  if (stat(target.c_str(), &old) == 0) {
    // Only a privileged process may give a file away; the group alone may still be allowed.
    if (chown(source.c_str(), old.st_uid, old.st_gid) != 0) {
      [[maybe_unused]] const int group_kept =
          chown(source.c_str(), static_cast<uid_t>(-1), old.st_gid);
    }
    if (chmod(source.c_str(), old.st_mode & 07777) != 0) throw FileError(errno, source);
  }
  if (rename(source.c_str(), target.c_str()) != 0) throw FileError(errno, source);
  // Makes the new name durable. The file is already in place, so a folder that cannot be
  // synced (some file systems refuse) is no reason to report the replacement as failed.
  SyncFolderOf(target);
}

void PosixSystem::RemoveFile(const std::string& path) {
  CheckPathName(path);
  if (unlink(path.c_str()) != 0) throw FileError(errno, path);
}

std::string PosixSystem::ResolveLinks(const std::string& path) {
  // As many links as the kernel follows in one lookup.
  constexpr int kMostLinks = 40;
  CheckPathName(path);
  std::string current = path;
  for (int followed = 0; followed <= kMostLinks; ++followed) {
    struct stat info {};
    if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    std::string target(4096, '\0');
    const ssize_t length = readlink(current.c_str(), target.data(), target.size());
    if (length < 0) throw FileError(errno, current);
    target.resize(static_cast<size_t>(length));
    if (target.empty() || target[0] != '/') {
      const size_t cut = current.rfind('/');
      if (cut != std::string::npos) target = current.substr(0, cut + 1) + target;
    }
    current = std::move(target);
  }
  throw FileError(ELOOP, path);
}

FileStamp PosixSystem::StampOf(const std::string& path) {
  CheckPathName(path);
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) return StampFrom(info);
  if (errno == ENOENT || errno == ENOTDIR) return FileStamp{};
  throw FileError(errno, path);
}

void PosixSystem::CheckWritable(const std::string& path) {
  CheckPathName(path);
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return;
  // A file without any write permission is read-only for its owner's intent, also for a
  // privileged process that the system would let write it.
  if ((info.st_mode & 0222) == 0) {
    throw Error(kPermissionDenied,
                std::string(StandardDescription(kPermissionDenied)) + ": " + path + " (read-only)");
  }
  if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) throw FileError(errno, path);
}

WindowHandle PosixSystem::FindTopLevelWindow(const std::string& title) {
  last_error_ = 0;
  const auto& titles = options_.window_titles;
  for (size_t i = 0; i < titles.size(); ++i) {
    if (titles[i] == title) return static_cast<WindowHandle>(i + 1);
  }
  return 0;
}

void PosixSystem::ShowMessageBox(const std::string& title, const std::string& text, BoxIcon icon) {
  if (options_.show_box) options_.show_box(title, text, icon);
}

LocalTime PosixSystem::CurrentLocalTime() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                   parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}

std::string PosixSystem::AbbreviatedMonthName(int month) {
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (month < 1 || month > 12) throw Error(kInvalidProcedureCall);
  return kMonths[static_cast<size_t>(month - 1)];
}

std::unique_ptr<System> NewPosixSystem(PosixSystemOptions options) {
  return std::make_unique<PosixSystem>(std::move(options));
}

}  // namespace tarnova
