// tarnova_load_memory FILE.cdb: loads the collection once, as a sync run does, and reports the
// peak of the memory the load holds against the size of the file. Every allocation of the
// process goes through the counting operator new below, so the peak is exact; the growth of the
// resident set is given beside it, since it also holds what the allocator keeps back.
#include <malloc.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <string>

#include "common/field_map.h"
#include "common/module_state.h"
#include "pcdb/data_source.h"
#include "posix/posix_system.h"

namespace {

size_t live_bytes = 0;
size_t peak_bytes = 0;

void* Allocate(size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  live_bytes += malloc_usable_size(p);
  if (live_bytes > peak_bytes) peak_bytes = live_bytes;
  return p;
}

void Release(void* p) noexcept {
  if (p == nullptr) return;
  live_bytes -= malloc_usable_size(p);
  std::free(p);
}

// The peak resident set of this process's memory in bytes (VmHWM), or -1 when the system does
// not say. ru_maxrss will not do: it carries over the peak of whatever ran before exec.
double PeakResidentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) * 1024.0;
  }
  return -1;
}

// Starts the peak resident set afresh from the current one.
void ResetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tarnova_load_memory FILE.cdb\n");
    return 2;
  }
  std::error_code error;
  const uintmax_t file_bytes = std::filesystem::file_size(argv[1], error);
  if (error) {
    std::fprintf(stderr, "tarnova_load_memory: %s: %s\n", argv[1], error.message().c_str());
    return 1;
  }
  const std::unique_ptr<tarnova::System> system = tarnova::NewPosixSystem({});
  auto state = std::make_unique<tarnova::DIDiviCommon>();
  tarnova::LoadFieldsArray(*state);
  state->CdbFilePath = argv[1];

  ResetPeakResident();
  const double rss_before = PeakResidentBytes();
  const size_t live_before = live_bytes;
  peak_bytes = live_bytes;
  int32_t records = 0;
  try {
    state->PcDataSource = std::make_shared<tarnova::DataSource1>(*state, *system);
    records = state->PcDataSource->rsMain->RecordCount();
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "tarnova_load_memory: the load failed: %s\n", failure.what());
    return 1;
  }
  const size_t peak = peak_bytes - live_before;
  const size_t held = live_bytes - live_before;
  const double rss_growth = PeakResidentBytes() - rss_before;
  const double file = static_cast<double>(file_bytes);
  const double ratio = static_cast<double>(peak) / file;
  std::printf(
      "  %6d records, file %6.2f MB: heap peak %6.2f MB = %4.2fx (%s), held after the load "
      "%6.2f MB = %4.2fx, peak resident set grew %6.2f MB = %4.2fx\n",
      records, file / 1e6, static_cast<double>(peak) / 1e6, ratio, ratio <= 4.0 ? "met" : "MISSED",
      static_cast<double>(held) / 1e6, static_cast<double>(held) / file, rss_growth / 1e6,
      rss_growth / file);
  return 0;
}
