// An in-memory System for the unit tests: Windows-like by default, with files, folders, a
// registry, windows and message boxes held in memory, and a timeline of what was done. Faults
// come from FaultySystem wrapped around it.
//
// Paths are compared exactly. Errors that the fake raises of its own (a missing file or folder)
// carry the standard description followed by ": " and the path.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/system.h"
#include "support/faulty_system.h"

namespace tarnova::testing {

// The Error a call throws, nullopt when it returns; any other exception passes through.
std::optional<Error> CaughtError(const std::function<void()>& call);
// Its number, 0 when the call returns.
int32_t ErrorNumberOf(const std::function<void()>& call);

class FakeSystem : public System {
 public:
  struct Box {
    std::string title;
    std::string text;
    BoxIcon icon;
  };

  // Separator '\\', the documents folder "C:\Users\Ann\Documents" (created), the library at
  // "C:\Programs\Sync\TarnovaDIDivi.dll", local time Mar 05, 2009 - 14:07:09, last system
  // error 0.
  FakeSystem();
  ~FakeSystem() override;

  // ---- Settings.

  void SetPathSeparator(char separator) { separator_ = separator; }
  // nullopt makes the documents folder undeterminable. The folder itself is not created.
  void SetDocumentsFolder(std::optional<std::string> path);
  void SetLibraryPath(std::string path) { library_path_ = std::move(path); }
  void SetLocalTime(const LocalTime& time) { time_ = time; }
  // The code LastSystemError() returns from now on; no call of the fake changes it.
  void SetLastSystemError(uint32_t code) { last_error_ = code; }

  // ---- Files and folders.

  // Adds the folder and every folder above it.
  void AddFolder(const std::string& path);
  // Adds (or overwrites) a file and the folders above it.
  void AddFile(const std::string& path, std::string content);
  // A read-only file fails CheckWritable.
  void SetReadOnly(const std::string& path, bool read_only = true);
  // ResolveLinks(link) follows to `target`.
  void AddLink(const std::string& link, const std::string& target) { links_[link] = target; }
  // A hidden entry is skipped by FirstDirectoryEntry.
  void SetHidden(const std::string& path, bool hidden = true);
  std::optional<std::string> FileContent(const std::string& path) const;
  bool FileExists(const std::string& path) const { return files_.count(path) != 0; }
  bool FolderExists(const std::string& path) const { return folders_.count(path) != 0; }
  // Every file's path, in sorted order.
  std::vector<std::string> Files() const;
  // The files named as ReplaceWhole names its temporary files, in sorted order.
  std::vector<std::string> Temporaries() const;
  // Files opened for writing and not closed yet.
  int open_files() const { return static_cast<int>(open_for_writing_.size()); }

  // ---- Registry, under HKEY_CURRENT_USER. Key paths and value names ignore letter case; every
  // helper creates the key and the keys above it.

  void AddRegistryKey(const std::string& subkey);
  void SetRegistryValue(const std::string& subkey, const std::string& name, uint32_t type,
                        std::vector<uint8_t> bytes);
  // REG_SZ: the text and its terminating zero byte.
  void SetRegistryString(const std::string& subkey, const std::string& name,
                         const std::string& text);
  void SetRegistryDword(const std::string& subkey, const std::string& name, uint32_t value);

  // ---- Desktop.

  void AddWindow(const std::string& title) { windows_.push_back(title); }
  const std::vector<Box>& boxes() const { return boxes_; }

  // ---- What happened, in order: "open-read P", "open-write P", "open-append P", "create P"
  // (CreateExclusive), "append P",
  // "flush P", "close P", "drop P" (destroyed without Close), "replace S -> T", "remove P",
  // "make-folder P", "find-window T", "box T". Failed calls are not recorded.
  const std::vector<std::string>& timeline() const { return timeline_; }

  // ---- System.

  RegistryRead ReadRegistry(uint32_t root, const std::string& subkey,
                            const std::string& name) override;
  char PathSeparator() const override { return separator_; }
  std::optional<std::string> SpecialFolder(int32_t folder) override;
  std::optional<std::string> FirstDirectoryEntry(const std::string& pattern) override;
  void MakeFolder(const std::string& path) override;
  std::string LibraryPath() override { return library_path_; }
  std::unique_ptr<SequentialFile> OpenForReading(const std::string& path) override;
  std::unique_ptr<WritableFile> OpenWritten(const std::string& path, WriteMode mode) override;
  // Takes any size: the fake's disk has no limit.
  std::unique_ptr<WritableFile> OpenForOverwriting(const std::string& path, uint64_t size) override;
  std::unique_ptr<WritableFile> CreateExclusive(const std::string& path) override;
  void MoveIntoPlace(const std::string& source, const std::string& target) override;
  void RemoveFile(const std::string& path) override;
  std::string ResolveLinks(const std::string& path) override;
  FileStamp StampOf(const std::string& path) override;
  void CheckWritable(const std::string& path) override;
  WindowHandle FindTopLevelWindow(const std::string& title) override;
  void ShowMessageBox(const std::string& title, const std::string& text, BoxIcon icon) override;
  LocalTime CurrentLocalTime() override { return time_; }
  std::string AbbreviatedMonthName(int month) override;
  uint32_t LastSystemError() const override { return last_error_; }

 private:
  class ReadFile;
  class WriteFile;
  struct RegistryEntry {
    uint32_t type;
    std::vector<uint8_t> bytes;
  };
  using RegistryKey = std::map<std::string, RegistryEntry>;  // by lower-case name

  // The path up to its last separator; nullopt when it has none.
  std::optional<std::string> Parent(const std::string& path) const;
  void Record(std::string event) { timeline_.push_back(std::move(event)); }

  char separator_ = '\\';
  std::optional<std::string> documents_;
  std::string library_path_;
  LocalTime time_;
  uint32_t last_error_ = 0;

  std::map<std::string, std::string> files_;
  std::set<std::string> folders_;
  std::set<std::string> hidden_;
  std::set<std::string> read_only_;
  std::map<std::string, std::string> links_;
  std::multiset<std::string> open_for_writing_;

  std::map<std::string, RegistryKey> registry_;  // by lower-case path

  std::vector<std::string> windows_;
  std::vector<Box> boxes_;
  std::vector<std::string> timeline_;
};

}  // namespace tarnova::testing
