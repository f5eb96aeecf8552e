#include "win32/win32_system.h"

#include <shlobj.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "platform/error.h"
#include "win32/system_message.h"

namespace tarnova::win32 {
namespace {

// Large enough for a CDB file's lines to go out in few system calls.
constexpr size_t kWriteBufferSize = 1 << 16;
// The most one ReadFile or WriteFile call is asked to move.
constexpr DWORD kLargestTransfer = 1u << 30;

std::string SystemText(DWORD code) {
  const std::string message = SystemMessage(code);
  return message.empty() ? "system error " + std::to_string(code) : message;
}

// Our run-time error `number` for `path`, with the system's own text for `code`.
Error NumberedError(int32_t number, const std::string& path, DWORD code) {
  return Error(number, std::string(StandardDescription(number)) + ": " + path + " (" +
                           SystemText(code) + ")");
}

// Large enough for every value the add-in reads, so that one query does.
constexpr size_t kFirstRegistryBuffer = 1024;

// The stamp of an open file; nullopt when the system cannot tell.
std::optional<FileStamp> StampOfHandle(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return std::nullopt;
  return FileStamp{
      true, info.dwVolumeSerialNumber,
      static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow,
      static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow,
      static_cast<int64_t>(static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32 |
                           info.ftLastWriteTime.dwLowDateTime)};
}

class Win32SequentialFile : public SequentialFile {
 public:
  Win32SequentialFile(HANDLE file, std::string path)
      : file_(file), path_(std::move(path)), stamp_(StampOfHandle(file)) {}
  ~Win32SequentialFile() override { CloseHandle(file_); }

  size_t Read(char* buffer, size_t n) override {
    DWORD got = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<size_t>(n, kLargestTransfer));
    if (!ReadFile(file_, buffer, wanted, &got, nullptr)) throw FileError(GetLastError(), path_);
    return got;
  }
  std::optional<FileStamp> Stamp() const override { return stamp_; }
  // The reader sizes its room by it.
  std::optional<uint64_t> SizeHint() const override {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file_, &size) || size.QuadPart < 0) return std::nullopt;
    return static_cast<uint64_t>(size.QuadPart);
  }

  size_t ReadAt(uint64_t offset, char* buffer, size_t n) override {
    size_t done = 0;
    while (done < n) {
      OVERLAPPED at{};
      const uint64_t from = offset + done;
      at.Offset = static_cast<DWORD>(from);
      at.OffsetHigh = static_cast<DWORD>(from >> 32);
      DWORD got = 0;
      const DWORD wanted = static_cast<DWORD>(std::min<size_t>(n - done, kLargestTransfer));
      if (!ReadFile(file_, buffer + done, wanted, &got, &at)) {
        const DWORD failure = GetLastError();
        if (failure == ERROR_HANDLE_EOF) break;
        throw FileError(failure, path_);
      }
      if (got == 0) break;
      done += got;
    }
    return done;
  }

 private:
  HANDLE file_;
  std::string path_;
  std::optional<FileStamp> stamp_;
};

// Buffered for the files written whole; written through for the log, whose lines must be in
// the file one by one (a viewer sees them, a failing write fails at its line), and for a file
// written over in place, which `cut` ends at Close() where the writing stopped.
class Win32WritableFile : public WritableFile {
 public:
  Win32WritableFile(HANDLE file, std::string path, bool buffered, bool cut = false)
      : file_(file), path_(std::move(path)), buffered_(buffered), cut_(cut) {}
  ~Win32WritableFile() override {
    if (file_ == INVALID_HANDLE_VALUE) return;
    try {
      WritePending();
    } catch (const Error&) {
      // Closing quietly keeps what reached the file.
    }
    CloseHandle(file_);
  }

  void Append(std::string_view data) override {
    if (!data.empty()) flushed_ = false;
    if (!buffered_) {
      WriteThrough(data);
      return;
    }
    if (pending_.size() + data.size() <= kWriteBufferSize) {
      pending_.append(data);
      return;
    }
    WritePending();
    if (data.size() < kWriteBufferSize) {
      pending_.assign(data);
    } else {
      WriteThrough(data);
    }
  }

  void Flush() override {
    // Durable already: another flush would cost the disk a commit for nothing.
    if (flushed_) return;
    WritePending();
    if (!FlushFileBuffers(file_)) throw FileError(GetLastError(), path_);
    flushed_ = true;
  }

  void Close() override {
    WritePending();
    if (cut_) {
      if (!SetEndOfFile(file_)) throw FileError(GetLastError(), path_);
      flushed_ = false;
    }
    Flush();
    if (!CloseHandle(std::exchange(file_, INVALID_HANDLE_VALUE))) {
      throw FileError(GetLastError(), path_);
    }
  }

 private:
  // Emptied before the write, so that a failed write is not tried again on destruction.
  void WritePending() { WriteThrough(std::exchange(pending_, {})); }

  void WriteThrough(std::string_view data) {
    while (!data.empty()) {
      DWORD put = 0;
      const DWORD size = static_cast<DWORD>(std::min<size_t>(data.size(), kLargestTransfer));
      if (!WriteFile(file_, data.data(), size, &put, nullptr)) {
        throw FileError(GetLastError(), path_);
      }
      data.remove_prefix(put);
    }
  }

  HANDLE file_;
  std::string path_;
  bool buffered_;
  bool cut_;
  bool flushed_ = false;  // flushed, and nothing appended since
  std::string pending_;
};

bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Whether `path` itself (not what it leads to) is a symbolic link.
bool IsSymbolicLink(const std::string& path) {
  WIN32_FIND_DATAA entry;
  const HANDLE find = FindFirstFileA(path.c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  return (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         entry.dwReserved0 == IO_REPARSE_TAG_SYMLINK;
}

// The attributes that a replaced file hands on to the new one.
constexpr DWORD kCarriedAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                     FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

class Win32System : public System {
 public:
  explicit Win32System(HMODULE library) : library_(library) {}

  RegistryRead ReadRegistry(uint32_t root, const std::string& subkey,
                            const std::string& name) override;

  char PathSeparator() const override { return '\\'; }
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

 private:
  void RecordLastError() { last_error_ = GetLastError(); }

  HMODULE library_;
  uint32_t last_error_ = 0;
};

}  // namespace

Error FileError(DWORD code, const std::string& path) {
  int32_t number = kPathFileAccessError;
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
      number = kFileNotFound;
      break;
    case ERROR_PATH_NOT_FOUND:
      number = kPathNotFound;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    // ReplaceFile's word for a file that another program keeps from being replaced.
    case ERROR_UNABLE_TO_REMOVE_REPLACED:
      number = kPermissionDenied;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      number = kDiskFull;
      break;
    default:
      break;
  }
  return NumberedError(number, path, code);
}

RegistryRead Win32System::ReadRegistry(uint32_t root, const std::string& subkey,
                                       const std::string& name) {
  RegistryRead read;
  // Root keys are sign-extended 32-bit values.
  const HKEY root_key = reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<int32_t>(root)));
  HKEY key = nullptr;
  read.status = RegOpenKeyExA(root_key, subkey.c_str(), 0, KEY_READ, &key);
  if (read.status != ERROR_SUCCESS) {
    RecordLastError();
    return read;
  }
  read.key_opened = true;
  // Most values fit the first buffer; a longer one is asked for again at the size it gave, or
  // larger (it may have grown meanwhile).
  read.bytes.resize(kFirstRegistryBuffer);
  DWORD type = 0;
  DWORD size = 0;
  do {
    size = static_cast<DWORD>(read.bytes.size());
    read.status = RegQueryValueExA(key, name.c_str(), nullptr, &type, read.bytes.data(), &size);
    if (read.status == ERROR_MORE_DATA) {
      read.bytes.resize(std::max<size_t>(size, read.bytes.size() * 2));
    }
  } while (read.status == ERROR_MORE_DATA);
  if (read.status == ERROR_SUCCESS) {
    read.type = type;
    read.bytes.resize(size);
  } else {
    read.bytes.clear();
  }
  RegCloseKey(key);
  RecordLastError();
  return read;
}

std::optional<std::string> Win32System::SpecialFolder(int32_t folder) {
  char path[MAX_PATH + 1] = {};
  const BOOL found = SHGetSpecialFolderPathA(nullptr, path, folder, FALSE);
  RecordLastError();
  if (!found || path[0] == '\0') return std::nullopt;
  return std::string(path);
}

std::optional<std::string> Win32System::FirstDirectoryEntry(const std::string& pattern) {
  // A folder followed by the separator lists the folder's own entries.
  if (pattern.find('\0') != std::string::npos) return std::nullopt;
  std::string search = pattern;
  if (!search.empty() && search.back() == '\\') search += '*';
  WIN32_FIND_DATAA entry;
  const HANDLE find = FindFirstFileA(search.c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<std::string> first;
  do {
    if ((entry.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) == 0) {
      first = entry.cFileName;
      break;
    }
  } while (FindNextFileA(find, &entry));
  FindClose(find);
  return first;
}

void Win32System::MakeFolder(const std::string& path) {
  CheckPathName(path);
  if (CreateDirectoryA(path.c_str(), nullptr)) return;
  const DWORD code = GetLastError();
  // A missing parent has a number of its own; anything else means it cannot be created.
  const bool parent_missing = code == ERROR_PATH_NOT_FOUND || code == ERROR_FILE_NOT_FOUND;
  throw NumberedError(parent_missing ? kPathNotFound : kPathFileAccessError, path, code);
}

std::string Win32System::LibraryPath() {
  std::string path = ModulePath(library_);
  if (path.empty()) {
    throw Error(kPathFileAccessError,
                "The add-in's own path cannot be determined (" + SystemText(GetLastError()) + ")");
  }
  return path;
}

std::unique_ptr<SequentialFile> Win32System::OpenForReading(const std::string& path) {
  CheckPathName(path);
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw FileError(GetLastError(), path);
  return std::make_unique<Win32SequentialFile>(file, path);
}

std::unique_ptr<WritableFile> Win32System::OpenWritten(const std::string& path, WriteMode mode) {
  const bool append = mode == WriteMode::kAppend;
  CheckPathName(path);
  // Others may read the file while we write it (a viewer on the sync log).
  const HANDLE file =
      CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                  append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw FileError(GetLastError(), path);
  if (append && SetFilePointer(file, 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER &&
      GetLastError() != NO_ERROR) {
    const DWORD code = GetLastError();
    CloseHandle(file);
    throw FileError(code, path);
  }
  return std::make_unique<Win32WritableFile>(file, path, false);
}

std::unique_ptr<WritableFile> Win32System::OpenForOverwriting(const std::string& path,
                                                              uint64_t size) {
  CheckPathName(path);
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw FileError(GetLastError(), path);
  LARGE_INTEGER old_size{};
  if (!GetFileSizeEx(file, &old_size)) {
    const DWORD code = GetLastError();
    CloseHandle(file);
    throw FileError(code, path);
  }
  if (size > static_cast<uint64_t>(old_size.QuadPart)) {
    // What the file grows by must be free on its volume before anything is written.
    const size_t cut = path.find_last_of('\\');
    const std::string folder = cut == std::string::npos ? "." : path.substr(0, cut + 1);
    ULARGE_INTEGER available{};
    if (GetDiskFreeSpaceExA(folder.c_str(), &available, nullptr, nullptr) &&
        size - static_cast<uint64_t>(old_size.QuadPart) > available.QuadPart) {
      CloseHandle(file);
      throw Error(kDiskFull, std::string(StandardDescription(kDiskFull)) + ": " + path +
                                 ": no room for its " + std::to_string(size) + " bytes");
    }
  }
  return std::make_unique<Win32WritableFile>(file, path, false, true);
}

std::unique_ptr<WritableFile> Win32System::CreateExclusive(const std::string& path) {
  CheckPathName(path);
  // CREATE_NEW refuses any entry at the name, a link included, so nothing is written through
  // one; nobody else may open the file while it is being filled.
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) {
      throw NumberedError(kFileAlreadyExists, path, code);
    }
    throw FileError(code, path);
  }
  return std::make_unique<Win32WritableFile>(file, path, true);
}

void Win32System::MoveIntoPlace(const std::string& source, const std::string& target) {
  CheckPathName(source);
  CheckPathName(target);
  const DWORD old_attributes = GetFileAttributesA(target.c_str());
  if (old_attributes == INVALID_FILE_ATTRIBUTES) {
    // Without MOVEFILE_REPLACE_EXISTING: a file made there meanwhile is not replaced.
    if (!MoveFileExA(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
      throw FileError(GetLastError(), target);
    }
    return;
  }
  // ReplaceFile merges the old attributes into the new file, but not every implementation does
  // (Wine's does not), and the rename below does not: they are given to it first.
  if (const DWORD carried = old_attributes & kCarriedAttributes;
      carried != 0 && !SetFileAttributesA(source.c_str(), carried)) {
    throw FileError(GetLastError(), source);
  }
  // ReplaceFile gives the new file the old one's security. The old file waits under a backup
  // name until the new one is in place, so that a failure half way can put it back; without
  // one, ReplaceFile may fail having removed it.
  const std::string backup = source + ".old";
  if (ReplaceFileA(target.c_str(), source.c_str(), backup.c_str(), 0, nullptr, nullptr)) {
    DeleteFileA(backup.c_str());
    return;
  }
  const DWORD code = GetLastError();
  if (!Exists(target) && Exists(backup)) {
    MoveFileExA(backup.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
  }
  // Some file systems (network redirectors among them) do not implement what ReplaceFile asks
  // of them. There a rename is the one step left; the new file's security is then the
  // folder's.
  if (code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION) {
    if (MoveFileExA(source.c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return;
    }
    throw FileError(GetLastError(), target);
  }
  throw FileError(code, target);
}

void Win32System::RemoveFile(const std::string& path) {
  CheckPathName(path);
  if (!DeleteFileA(path.c_str())) throw FileError(GetLastError(), path);
}

std::string Win32System::ResolveLinks(const std::string& path) {
  CheckPathName(path);
  // Only a link is resolved: any other path keeps its own spelling (the log shows it).
  if (!IsSymbolicLink(path)) return path;
  const HANDLE file =
      CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // A link to nothing, or a loop of links, has no target to write.
  if (file == INVALID_HANDLE_VALUE) throw FileError(GetLastError(), path);
  std::string final_path(MAX_PATH, '\0');
  for (;;) {
    const DWORD length =
        GetFinalPathNameByHandleA(file, final_path.data(), static_cast<DWORD>(final_path.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) {
      const DWORD code = GetLastError();
      CloseHandle(file);
      throw FileError(code, path);
    }
    if (length < final_path.size()) {
      final_path.resize(length);
      break;
    }
    final_path.resize(length);
  }
  CloseHandle(file);
  // The answer comes in the long form; the rest of the add-in uses the ordinary one.
  constexpr std::string_view kLongUnc = "\\\\?\\UNC\\";
  constexpr std::string_view kLong = "\\\\?\\";
  if (final_path.rfind(kLongUnc, 0) == 0) return "\\\\" + final_path.substr(kLongUnc.size());
  if (final_path.rfind(kLong, 0) == 0) return final_path.substr(kLong.size());
  return final_path;
}

FileStamp Win32System::StampOf(const std::string& path) {
  CheckPathName(path);
  // No access asked: a file that another program holds open still tells its stamp.
  const HANDLE file =
      CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return FileStamp{};
    throw FileError(code, path);
  }
  const std::optional<FileStamp> stamp = StampOfHandle(file);
  const DWORD code = GetLastError();
  CloseHandle(file);
  if (!stamp) throw FileError(code, path);
  return *stamp;
}

void Win32System::CheckWritable(const std::string& path) {
  CheckPathName(path);
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    throw Error(kPermissionDenied,
                std::string(StandardDescription(kPermissionDenied)) + ": " + path + " (read-only)");
  }
  // Opened as the in-place write opens it, so that a program holding the file without letting
  // others write is found; nothing is truncated.
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return;
  }
  const DWORD code = GetLastError();
  if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) {
    throw NumberedError(kPermissionDenied, path, code);
  }
}

WindowHandle Win32System::FindTopLevelWindow(const std::string& title) {
  const HWND window = FindWindowA(nullptr, title.c_str());
  RecordLastError();
  return reinterpret_cast<WindowHandle>(window);
}

void Win32System::ShowMessageBox(const std::string& title, const std::string& text, BoxIcon icon) {
  MessageBoxA(nullptr, text.c_str(), title.c_str(),
              MB_OK | (icon == BoxIcon::kCritical ? MB_ICONERROR : 0));
}

LocalTime Win32System::CurrentLocalTime() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

std::string Win32System::AbbreviatedMonthName(int month) {
  if (month < 1 || month > 12) throw Error(kInvalidProcedureCall);
  char name[80];
  const int length =
      GetLocaleInfoA(LOCALE_USER_DEFAULT, static_cast<LCTYPE>(LOCALE_SABBREVMONTHNAME1 + month - 1),
                     name, static_cast<int>(sizeof(name)));
  if (length <= 0) {
    throw Error(kInvalidProcedureCall, "The name of month " + std::to_string(month) +
                                           " is not available (" + SystemText(GetLastError()) +
                                           ")");
  }
  return std::string(name, static_cast<size_t>(length - 1));
}

std::unique_ptr<System> NewWin32System(HMODULE library) {
  return std::make_unique<Win32System>(library);
}

}  // namespace tarnova::win32
