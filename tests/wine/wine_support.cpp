/*
 * Wraps the Windows calls the tests need for text, registry, files and COM, so that a test can
 * work with std::string. Text crosses to UTF-16 and back through the ANSI code page, and lengths
 * are passed along so that embedded NULs survive. Most failures come back as an empty value, while
 * the writing helpers report none. CreateExtension loads the add-in into the process; AddInModule
 * and CanUnloadEntry find it only after that.
 */
#include "wine_support.h"

#include <oleauto.h>

#include <cstdlib>

namespace tarnova::wine {

std::string DllPath() {
  // An unset variable gives a null pointer, from which no std::string may be built.
  const char* path = std::getenv("TARNOVA_DLL");
  return path != nullptr ? path : "";
}

std::string DllFolder() {
  const std::string path = DllPath();
  // The result has no trailing backslash. A path without any backslash comes back whole, since
  // substr then runs to the end.
  return path.substr(0, path.find_last_of('\\'));
}

std::wstring Wide(const std::string& text) {
  // The conversion call treats a length of 0 as an error.
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  // The first call only measures, the second fills. With an explicit length neither counts nor
  // writes a terminator.
  std::wstring wide(
      static_cast<size_t>(MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0)), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), length, wide.data(), static_cast<int>(wide.size()));
  return wide;
}

std::string Narrow(const wchar_t* text, size_t length) {
  if (length == 0) return {};
  const int size = static_cast<int>(length);
  std::string narrow(
      static_cast<size_t>(WideCharToMultiByte(CP_ACP, 0, text, size, nullptr, 0, nullptr, nullptr)),
      '\0');
  WideCharToMultiByte(CP_ACP, 0, text, size, narrow.data(), static_cast<int>(narrow.size()),
                      nullptr, nullptr);
  return narrow;
}

// SysStringLen gives 0 for a null BSTR, which thus becomes an empty text.
std::string Narrow(BSTR text) { return Narrow(text, SysStringLen(text)); }

TestBstr::TestBstr(const std::string& text) {
  const std::wstring wide = Wide(text);
  text_ = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

ErrorText TakeErrorInfo() {
  ErrorText text;
  ComPtr<IErrorInfo> info;
  // GetErrorInfo takes the error object away from the thread, so a second call in a row finds none
  // and returns empty texts.
  if (GetErrorInfo(0, info.Receive()) != S_OK || !info) return text;
  TestBstr source;
  TestBstr description;
  info->GetSource(source.out());
  info->GetDescription(description.out());
  text.source = source.str();
  text.description = description.str();
  return text;
}

bool KeyExists(HKEY root, const std::string& key) {
  HKEY opened = nullptr;
  if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
  RegCloseKey(opened);
  return true;
}

std::optional<std::string> ReadString(HKEY root, const std::string& key, const std::string& name) {
  char value[2048] = {};
  // Text that does not fit the buffer fails like a missing value or one of another type: the
  // result is nullopt.
  DWORD size = sizeof(value) - 1;
  if (RegGetValueA(root, key.c_str(), name.empty() ? nullptr : name.c_str(), RRF_RT_REG_SZ, nullptr,
                   value, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::string(value);
}

void WriteString(HKEY root, const std::string& key, const std::string& name,
                 const std::string& value) {
  HKEY opened = nullptr;
  RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &opened, nullptr);
  // An empty name stands for the key's default value, as it does in ReadString.
  RegSetValueExA(opened, name.empty() ? nullptr : name.c_str(), 0, REG_SZ,
                 reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>(value.size() + 1));
  RegCloseKey(opened);
}

void DeleteTree(HKEY root, const std::string& key) { RegDeleteTreeA(root, key.c_str()); }

std::optional<std::string> ReadWhole(const std::string& path) {
  // As a viewer reads: also a file that is open for writing.
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string content(GetFileSize(file, nullptr), '\0');
  DWORD got = 0;
  ReadFile(file, content.data(), static_cast<DWORD>(content.size()), &got, nullptr);
  CloseHandle(file);
  // Cut to what was actually read, in case that is less than the size asked for.
  content.resize(got);
  return content;
}

void WriteWhole(const std::string& path, const std::string& content) {
  // Replaces existing content and shares the file with nobody until it is closed.
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD put = 0;
  WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &put, nullptr);
  CloseHandle(file);
}

std::string FreshFolder(const std::string& name) {
  char temp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, temp);
  const std::string parent = std::string(temp) + "tarnova-wine";
  CreateDirectoryA(parent.c_str(), nullptr);
  const std::string folder = parent + "\\" + name;
  // SHFileOperation would do, but a test folder holds files only.
  WIN32_FIND_DATAA entry;
  const HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      // The entries "." and ".." come up too; deleting them fails, and that is ignored.
      DeleteFileA((folder + "\\" + entry.cFileName).c_str());
    } while (FindNextFileA(find, &entry));
    FindClose(find);
  }
  // Fails without harm when the folder is already there.
  CreateDirectoryA(folder.c_str(), nullptr);
  return folder + "\\";
}

ComPtr<IRimExtension> CreateExtension() {
  CLSID clsid = {};
  ComPtr<IRimExtension> extension;
  // An add-in that is not registered leaves the pointer empty, so callers have to test it. COM
  // must already be initialised on this thread.
  if (SUCCEEDED(CLSIDFromProgID(L"TarnovaDIDivi.DIDiviTarnova", &clsid))) {
    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IRimExtension),
                     reinterpret_cast<void**>(extension.Receive()));
  }
  return extension;
}

HMODULE AddInModule() { return GetModuleHandleA("TarnovaDIDivi.dll"); }

CanUnloadNow CanUnloadEntry() {
  const HMODULE module = AddInModule();
  // The lookup neither loads the library nor keeps it loaded, so the pointer returned below is
  // good only while something else does.
  if (module == nullptr) return nullptr;
  return reinterpret_cast<CanUnloadNow>(
      reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
}

}  // namespace tarnova::wine
