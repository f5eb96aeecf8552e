// The System on Windows: the registry, the shell's special folders, the file system, the window
// manager and message boxes, through the ANSI functions (texts are bytes in the ANSI code page).
#pragma once

#include "win32/windows_api.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/system.h"

namespace tarnova::win32 {

class Win32System : public System {
 public:
  // `library` is the module whose path LibraryPath() gives.
  explicit Win32System(HMODULE library) : library_(library) {}

  int32_t OpenRegistryKey(uint32_t root, const std::string& subkey,
                          RegistryKeyHandle* key) override;
  int32_t QueryRegistryValue(RegistryKeyHandle key, const std::string& name, uint32_t* type,
                             uint8_t* buffer, uint32_t* size) override;
  void CloseRegistryKey(RegistryKeyHandle key) override;

  char PathSeparator() const override { return '\\'; }
  std::optional<std::string> SpecialFolder(int32_t folder) override;
  std::optional<std::string> FirstDirectoryEntry(const std::string& pattern) override;
  void MakeFolder(const std::string& path) override;
  std::string LibraryPath() override;

  std::unique_ptr<SequentialFile> OpenForReading(const std::string& path) override;
  std::unique_ptr<WritableFile> OpenForWriting(const std::string& path, bool append) override;
  std::unique_ptr<WritableFile> CreateExclusive(const std::string& path) override;
  void MoveIntoPlace(const std::string& source, const std::string& target) override;
  void RemoveFile(const std::string& path) override;
  std::string ResolveLinks(const std::string& path) override;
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

// The run-time error for a failed file operation on `path` with the system error `code`.
Error FileError(DWORD code, const std::string& path);

}  // namespace tarnova::win32
