// Helpers of the Wine tests: the DLL under test, texts, the registry, files and folders.
#pragma once

#include "win32/windows_api.h"

#include <oaidl.h>

#include <optional>
#include <string>
#include <vector>

#include "host_interfaces.h"
#include "platform/text.h"
#include "win32/com_ptr.h"

namespace tarnova::wine {

using win32::ComPtr;

// The DLL under test as Wine names it (the TARNOVA_DLL environment variable), and its folder
// without a trailing separator.
std::string DllPath();
std::string DllFolder();

// Texts in the ANSI code page and their wide forms.
std::wstring Wide(const std::string& text);
std::string Narrow(const wchar_t* text, size_t length);
std::string Narrow(BSTR text);

// An owned BSTR.
class TestBstr {
 public:
  explicit TestBstr(const std::string& text = "");
  TestBstr(const TestBstr&) = delete;
  TestBstr& operator=(const TestBstr&) = delete;
  ~TestBstr() { SysFreeString(text_); }
  BSTR get() const { return text_; }
  BSTR* out() { return &text_; }
  std::string str() const { return Narrow(text_); }

 private:
  BSTR text_;
};

// The thread's error information, taken (source and description; empty when there is none).
struct ErrorText {
  std::string source;
  std::string description;
};
ErrorText TakeErrorInfo();

// The registry, with paths below `root` written with backslashes.
bool KeyExists(HKEY root, const std::string& key);
std::optional<std::string> ReadString(HKEY root, const std::string& key,
                                      const std::string& name = "");
void WriteString(HKEY root, const std::string& key, const std::string& name,
                 const std::string& value);
void DeleteTree(HKEY root, const std::string& key);

// Files, whole.
std::optional<std::string> ReadWhole(const std::string& path);
void WriteWhole(const std::string& path, const std::string& content);

// An empty folder for one test below the temporary folder, with a trailing separator.
std::string FreshFolder(const std::string& name);

// One of our own run-time errors as a Basic-built server returns it.
inline HRESULT RunTimeError(int number) { return static_cast<HRESULT>(0x800A0000u + number); }

// The add-in, created by its ProgID.
ComPtr<IRimExtension> CreateExtension();

// The add-in's module, once something has loaded it.
HMODULE AddInModule();

// The add-in's DllCanUnloadNow; null while the add-in is not loaded.
using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();
CanUnloadNow CanUnloadEntry();

}  // namespace tarnova::wine
