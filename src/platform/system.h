// The operating system as the add-in sees it. One implementation per OS (win32/, posix/) and a
// fake for the tests; nothing in the core includes an OS header.
//
// Failures are reported by throwing tarnova::Error with one of the Basic run-time numbers
// (platform/error.h) and a description that names the path or the call, unless a method says
// otherwise. Method names never match Win32 function names, so this header compiles the same
// with or without windows.h.
//
// Threads. A System belongs to one thread, the one that runs the add-in with it (the DLL keeps
// one per thread): every call of a System comes from that thread, and the last system error is
// that thread's. Work the System runs beside it (RunInOrder's work) makes no System call and
// touches only what its batch hands it. A file is used by one thread at a time: it may be
// handed to another thread (to be written or made durable there) and back, once the first has
// stopped using it. No file, and no work started through a System, outlives that System.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnova {

// A root key of the registry, as Windows numbers them.
inline constexpr uint32_t kHkeyCurrentUser = 0x80000001u;

// Registry value types, as Windows numbers them.
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegExpandSz = 2;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;
inline constexpr uint32_t kRegMultiSz = 7;

// Registry status codes, as Windows numbers them.
inline constexpr int32_t kRegistrySuccess = 0;
inline constexpr int32_t kRegistryFileNotFound = 2;

// What System::ReadRegistry found.
struct RegistryRead {
  // Whether the key could be opened; when it could not, `status` says why.
  bool key_opened = false;
  // kRegistrySuccess when the value was read, else why not (a missing value is
  // kRegistryFileNotFound); `type` and `bytes` are set only on success.
  int32_t status = kRegistryFileNotFound;
  uint32_t type = 0;
  std::vector<uint8_t> bytes;  // as stored, a string's terminator included
};

// The special folder of the user's documents.
inline constexpr int32_t kSpecialFolderPersonal = 5;

using WindowHandle = uintptr_t;

enum class BoxIcon { kNone, kCritical };

// How System::OpenWritten treats a file that exists: emptied, or added to at its end.
enum class WriteMode { kRewrite, kAppend };

struct LocalTime {
  int year = 0;    // four digits
  int month = 0;   // 1 to 12
  int day = 0;     // 1 to 31
  int hour = 0;    // 0 to 23
  int minute = 0;  // 0 to 59
  int second = 0;  // 0 to 59
};

// What tells one version of a file from another: the file itself (its volume and its number
// there) and its size and last write. A stamp taken later that differs means that another
// program changed or replaced the file meanwhile; a write in place that keeps the size within
// one tick of the file system's clock is not told apart.
struct FileStamp {
  bool exists = false;  // false: no file at the path (the other members are then 0)
  uint64_t volume = 0;  // the device or volume that holds the file
  uint64_t index = 0;   // the file's number on it (inode, file index)
  uint64_t size = 0;
  int64_t modified = 0;  // the last write, in the system's own unit
  bool operator==(const FileStamp&) const = default;
};

// A file being read from its start. Not copyable.
class SequentialFile {
 public:
  SequentialFile() = default;
  SequentialFile(const SequentialFile&) = delete;
  SequentialFile& operator=(const SequentialFile&) = delete;
  virtual ~SequentialFile() = default;

  // Reads up to `n` bytes into `buffer`; returns how many were read, 0 at the end of the file.
  // Throws Error on a read failure.
  virtual size_t Read(char* buffer, size_t n) = 0;
  // Reads up to `n` bytes from `offset` into `buffer`, as the file holds them now; returns how
  // many were read, fewer than `n` only where the file ends. Throws Error on a read failure.
  // Read() goes on from an unspecified place afterwards.
  virtual size_t ReadAt(uint64_t offset, char* buffer, size_t n) = 0;
  // How many bytes the file held when it was opened, when the system can tell cheaply: a hint
  // for the room to make, never a promise of what Read gives.
  virtual std::optional<uint64_t> SizeHint() const { return std::nullopt; }
  // The stamp of the file as it was when it was opened (taken from the open file, so that it
  // is the one read); nullopt where the system cannot tell, and the caller then takes
  // System::StampOf.
  virtual std::optional<FileStamp> Stamp() const { return std::nullopt; }
};

// A file being written. Not copyable. Destroying it without Close() closes it quietly, keeping
// what has reached the file.
class WritableFile {
 public:
  WritableFile() = default;
  WritableFile(const WritableFile&) = delete;
  WritableFile& operator=(const WritableFile&) = delete;
  virtual ~WritableFile() = default;

  // Appends bytes; throws Error (61 "Disk full" when the disk is full). Whether the bytes are
  // in the file when it returns depends on how the file was opened (see System).
  virtual void Append(std::string_view data) = 0;
  // Pushes buffered bytes to the operating system and makes them durable; throws Error.
  virtual void Flush() = 0;
  // Flushes and closes; throws Error. After Close() no other call is allowed.
  virtual void Close() = 0;
};

// Work cut into batches, for System::RunInOrder(). The caller keeps room for `slots` batches,
// numbered from 0; a slot is filled again only once it has been finished.
struct InOrderWork {
  size_t slots = 1;
  // Puts the next batch into `slot`; false when there is none left.
  std::function<bool(size_t slot)> fill;
  // Works on a filled batch, touching nothing but the batch and what fill and finish leave
  // alone: it may run on another thread, beside fill and finish and beside other work.
  std::function<void(size_t slot)> work;
  // Takes a worked batch; batches are finished in the order they were filled.
  std::function<void(size_t slot)> finish;
};

// Threads beside the caller's, from System::StartWorkers(), that work on the numbered pieces
// handed to them. Used by the thread that started them only. Not copyable.
class Workers {
 public:
  Workers() = default;
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  // Work handed and not begun is dropped; work under way returns before the threads are gone.
  virtual ~Workers() = default;

  // Hands piece `n` to the first thread free. A piece is handed again only once Await(n) has
  // returned or thrown. Throws only std::bad_alloc.
  virtual void Hand(size_t n) = 0;
  // Waits for the work on piece `n` and throws what it threw.
  virtual void Await(size_t n) = 0;
};

class System {
 public:
  System() = default;
  System(const System&) = delete;
  System& operator=(const System&) = delete;
  virtual ~System() = default;

  // ---- Registry.

  // Reads value `name` of the key `subkey` under `root`, whole. Records the last system error
  // code. Never throws.
  virtual RegistryRead ReadRegistry(uint32_t root, const std::string& subkey,
                                    const std::string& name) = 0;

  // ---- Folders and paths.

  // The separator of path elements: '\\' on Windows, '/' on POSIX.
  virtual char PathSeparator() const = 0;
  // The path of a special folder without a trailing separator, or nullopt when the system cannot
  // determine it (or determines it as empty). Records the last system error code. Never throws.
  virtual std::optional<std::string> SpecialFolder(int32_t folder) = 0;
  // The name of the first entry that a directory search of `pattern` returns (it may name a
  // file, a folder, or a folder followed by the separator; * and ? match as in a directory
  // search), folders included, hidden and system entries skipped; nullopt when nothing matches
  // or the search fails. Never throws.
  virtual std::optional<std::string> FirstDirectoryEntry(const std::string& pattern) = 0;
  // Creates the folder `path` (the last level only; its parent must exist). Throws Error (76
  // when the parent is missing, 75 when it cannot be created).
  virtual void MakeFolder(const std::string& path) = 0;
  // The full path of the library that holds the add-in (the executable, for a host that links
  // the core).
  virtual std::string LibraryPath() = 0;

  // ---- Files. `path` is a full path in the system's own form.

  // Opens an existing file for reading; throws Error (53 when it does not exist, 70 or 75 when it
  // cannot be opened). The caller owns the result.
  virtual std::unique_ptr<SequentialFile> OpenForReading(const std::string& path) = 0;
  // Opens the file for writing: kRewrite creates it, or empties it when it exists; kAppend
  // creates it when missing and adds to its end. Each Append is handed to the operating system
  // before it returns (a reader sees every line as soon as it is written; a failing write fails
  // that Append). Others may read the file while it is open. Throws Error (76 when its folder is
  // missing, 70 or 75 when it cannot be opened). The caller owns the result.
  virtual std::unique_ptr<WritableFile> OpenWritten(const std::string& path, WriteMode mode) = 0;
  std::unique_ptr<WritableFile> OpenForRewriting(const std::string& path) {
    return OpenWritten(path, WriteMode::kRewrite);
  }
  std::unique_ptr<WritableFile> OpenForAppending(const std::string& path) {
    return OpenWritten(path, WriteMode::kAppend);
  }
  // Opens the existing file to write at most `size` bytes over its old ones from its start,
  // without emptying it first; Close() ends the file where the writing stopped, so that a
  // failure on the way leaves it no shorter than it was. Each Append is handed to the system
  // before it returns. Throws Error before anything is written when the file could not take
  // `size` bytes: 75 for the process's file-size limit, 61 for the room on its disk;
  // otherwise as OpenWritten (53 when it does not exist). The caller owns the result.
  virtual std::unique_ptr<WritableFile> OpenForOverwriting(const std::string& path,
                                                           uint64_t size) = 0;
  // Creates the file `path`, which must not exist, for a buffered write: never through a
  // symbolic link, never sharing an existing file. Throws Error (58 when the name is taken,
  // 76 when its folder is missing, 70 without permission, 61 without room). The caller owns the
  // result.
  virtual std::unique_ptr<WritableFile> CreateExclusive(const std::string& path) = 0;
  // Replaces `target` by `source` in one step (the old target, if any, is gone; `source` no
  // longer exists). The new file takes what the old one was: its permissions, and its owner
  // where the process may set it (on Windows its attributes and security). Throws Error, with
  // both files as they were.
  virtual void MoveIntoPlace(const std::string& source, const std::string& target) = 0;
  // Removes a file; throws Error (53 when it does not exist).
  virtual void RemoveFile(const std::string& path) = 0;
  // The path that `path` names once symbolic links of its last element are followed (a link to
  // a link is followed on); `path` itself when it is no link or does not exist. Throws Error
  // (75) for a loop of links.
  virtual std::string ResolveLinks(const std::string& path) = 0;
  // The stamp of the file at `path` now, links followed; `exists` false when there is none.
  // Throws Error when the system cannot tell.
  virtual FileStamp StampOf(const std::string& path) = 0;
  // Throws Error (70, naming the file and why) when the existing file `path` may not be
  // written: read-only, no permission, or held by another program. Returns when it may, or
  // when it does not exist.
  virtual void CheckWritable(const std::string& path) = 0;

  // ---- Desktop.

  // A top-level window with exactly this title, of any class, or 0. Records the last system
  // error code. Never throws.
  virtual WindowHandle FindTopLevelWindow(const std::string& title) = 0;
  // A modal message box without an owner window and with an OK button only; returns when the
  // user closes it.
  virtual void ShowMessageBox(const std::string& title, const std::string& text, BoxIcon icon) = 0;

  // ---- Time and the last error.

  virtual LocalTime CurrentLocalTime() = 0;
  // The abbreviated name of month 1 to 12 in the system's language ("Mar" in English).
  virtual std::string AbbreviatedMonthName(int month) = 0;
  // The last-error code recorded right after the most recent registry, special-folder or
  // window call.
  virtual uint32_t LastSystemError() const = 0;

  // ---- Work.

  // The one way to start work on a thread: threads, as many as are worth having here, that
  // call `work(n)` for each piece n (below `pieces`) handed to them. nullptr where no thread can
  // be had, and by default (a System without threads): the caller then works on its own. The
  // caller keeps `work` callable until the Workers are gone. Never throws.
  virtual std::unique_ptr<Workers> StartWorkers(size_t pieces, std::function<void(size_t)> work) {
    (void)pieces;
    (void)work;
    return nullptr;
  }

  // Runs every batch of `job` through fill, work and finish, fill and finish on the calling
  // thread, the work on the Workers where there are some (platform/in_order.h says in what
  // order). Failures surface in batch order: the first exception is thrown here once the batch
  // it belongs to has its turn, and nothing is filled or finished after that; a batch's work
  // that fails on another thread may meanwhile see the batches before it finished and the next
  // ones filled and worked. All work under way has returned when it throws.
  void RunInOrder(const InOrderWork& job);

  // Reads a whole file (see OpenForReading); with `stamp`, sets it to the stamp of the file
  // read.
  std::string ReadWholeFile(const std::string& path, FileStamp* stamp = nullptr);
};

// Whether `name` matches a directory-search pattern: * stands for any run of characters, ? for
// any one character. For Systems that search folders themselves.
bool MatchesWildcard(std::string_view pattern, std::string_view name);

// The stamp of `file`, opened at `path`: its own where it can tell, else the path's now.
FileStamp StampOfOpened(System& system, const SequentialFile& file, const std::string& path);

// Throws Error(52 "Bad file name or number") naming `path` when it holds a NUL byte: a system
// call would take only the part before it, another file. Every System checks each path it
// opens, creates, moves or removes.
void CheckPathName(const std::string& path);

// Forwards every call to another System, so that a test or a host overrides only the calls it
// wants to change (for example, to fail one file operation).
class SystemWrapper : public System {
 public:
  explicit SystemWrapper(System* target) : target_(target) {}

  RegistryRead ReadRegistry(uint32_t root, const std::string& subkey,
                            const std::string& name) override {
    return target_->ReadRegistry(root, subkey, name);
  }
  char PathSeparator() const override { return target_->PathSeparator(); }
  std::optional<std::string> SpecialFolder(int32_t folder) override {
    return target_->SpecialFolder(folder);
  }
  std::optional<std::string> FirstDirectoryEntry(const std::string& pattern) override {
    return target_->FirstDirectoryEntry(pattern);
  }
  void MakeFolder(const std::string& path) override { target_->MakeFolder(path); }
  std::string LibraryPath() override { return target_->LibraryPath(); }
  std::unique_ptr<SequentialFile> OpenForReading(const std::string& path) override {
    return target_->OpenForReading(path);
  }
  std::unique_ptr<WritableFile> OpenWritten(const std::string& path, WriteMode mode) override {
    return target_->OpenWritten(path, mode);
  }
  std::unique_ptr<WritableFile> OpenForOverwriting(const std::string& path,
                                                   uint64_t size) override {
    return target_->OpenForOverwriting(path, size);
  }
  void MoveIntoPlace(const std::string& source, const std::string& target) override {
    target_->MoveIntoPlace(source, target);
  }
  std::unique_ptr<WritableFile> CreateExclusive(const std::string& path) override {
    return target_->CreateExclusive(path);
  }
  void RemoveFile(const std::string& path) override { target_->RemoveFile(path); }
  std::string ResolveLinks(const std::string& path) override { return target_->ResolveLinks(path); }
  FileStamp StampOf(const std::string& path) override { return target_->StampOf(path); }
  void CheckWritable(const std::string& path) override { target_->CheckWritable(path); }
  WindowHandle FindTopLevelWindow(const std::string& title) override {
    return target_->FindTopLevelWindow(title);
  }
  void ShowMessageBox(const std::string& title, const std::string& text, BoxIcon icon) override {
    target_->ShowMessageBox(title, text, icon);
  }
  LocalTime CurrentLocalTime() override { return target_->CurrentLocalTime(); }
  std::string AbbreviatedMonthName(int month) override {
    return target_->AbbreviatedMonthName(month);
  }
  uint32_t LastSystemError() const override { return target_->LastSystemError(); }
  std::unique_ptr<Workers> StartWorkers(size_t pieces, std::function<void(size_t)> work) override {
    return target_->StartWorkers(pieces, std::move(work));
  }

 protected:
  // The System that every call goes to unless overridden.
  System* target() const { return target_; }

 private:
  System* target_;
};

}  // namespace tarnova
