/*
 * Fetches texts whose length is not known beforehand and returns them as standard strings.
 * FormatMessage allocates its own buffer, while a module path is read into one that doubles until
 * it fits; both report failure as an empty string.
 */
#include "win32/system_message.h"

namespace tarnova::win32 {
namespace {

// The two overloads let PathOf choose the ANSI or the wide call by its character type.
DWORD ModuleFileName(HMODULE module, char* buffer, DWORD size) {
  return GetModuleFileNameA(module, buffer, size);
}
DWORD ModuleFileName(HMODULE module, wchar_t* buffer, DWORD size) {
  return GetModuleFileNameW(module, buffer, size);
}

// The path grows until it fits: GetModuleFileName fills the buffer when it is too small.
template <class Char>
std::basic_string<Char> PathOf(HMODULE module) {
  std::basic_string<Char> path(MAX_PATH, Char{});
  for (;;) {
    const DWORD length = ModuleFileName(module, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    // A length equal to the buffer's size means the path was cut: after 260 characters the next
    // try has 520.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace

std::string SystemMessage(DWORD code) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = length > 0 && text != nullptr ? std::string(text, length) : std::string();
  // The system allocated this buffer, so it is freed only after the copy; on failure it is still
  // null, which LocalFree accepts.
  LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
    message.pop_back();
  }
  return message;
}

std::string ModulePath(HMODULE module) { return PathOf<char>(module); }
std::wstring WideModulePath(HMODULE module) { return PathOf<wchar_t>(module); }

}  // namespace tarnova::win32
