#include "win32/module.h"

#include <atomic>

namespace tarnova::win32 {
namespace {

HMODULE module_handle = nullptr;
std::atomic<long> objects{0};
std::atomic<long> locks{0};

}  // namespace

HMODULE ThisModule() { return module_handle; }

std::wstring ThisModulePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(module_handle, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

void AddObject() { ++objects; }
void RemoveObject() { --objects; }
void AddLock() { ++locks; }
void RemoveLock() { --locks; }
bool InUse() { return objects.load() != 0 || locks.load() != 0; }

}  // namespace tarnova::win32

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) tarnova::win32::module_handle = instance;
  return TRUE;
}
