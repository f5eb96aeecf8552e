/*
 * Holds the module handle and two counters for the whole DLL; the counters are atomic, so threads
 * may change them concurrently, while the handle is plain and must be set before it is read.
 */
#include "win32/module.h"

#include <atomic>

#include "win32/system_message.h"

namespace tarnova::win32 {
namespace {

HMODULE module_handle = nullptr;
std::atomic<long> objects{0};
std::atomic<long> locks{0};

}  // namespace

HMODULE ThisModule() { return module_handle; }

void SetThisModule(HMODULE module) { module_handle = module; }

std::wstring ThisModulePath() { return WideModulePath(module_handle); }

void AddObject() { ++objects; }
void RemoveObject() { --objects; }
void AddLock() { ++locks; }
void RemoveLock() { --locks; }
bool InUse() { return objects.load() != 0 || locks.load() != 0; }

}  // namespace tarnova::win32
