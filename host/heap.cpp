#include "host/heap.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace tarnova {
namespace {

std::atomic<bool> ran_out{false};

void NoteAndThrow() {
  ran_out = true;
  throw std::bad_alloc();
}

}  // namespace

void PrepareHeap() {
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
  constexpr size_t kHugePage = size_t{2} << 20;
  // The record set's blocks are a megabyte at most: below the threshold, they come from the
  // heap rather than from a mapping each, which the kernel would back with small pages.
  constexpr int kMapAbove = 4 << 20;
  // The heap grows by this much beyond what is asked for, and is not given back below it.
  constexpr int kGrowth = 64 << 20;
  if (mallopt(M_MMAP_THRESHOLD, kMapAbove) == 0 || mallopt(M_TOP_PAD, kGrowth) == 0 ||
      mallopt(M_TRIM_THRESHOLD, 2 * kGrowth) == 0) {
    return;
  }
  // A block the heap has no room for makes it grow now, by kGrowth more; the room after it is
  // what the run's large allocations will take.
  void* const probe = std::malloc(kHugePage);
  if (probe == nullptr) return;
  const auto round_up = [](uintptr_t at) { return (at + kHugePage - 1) & ~(kHugePage - 1); };
  const uintptr_t from = round_up(reinterpret_cast<uintptr_t>(probe) + kHugePage);
  const uintptr_t to = reinterpret_cast<uintptr_t>(sbrk(0)) & ~(kHugePage - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
  std::free(probe);
#endif
}

void NoteMemoryRunningOut() { std::set_new_handler(NoteAndThrow); }

bool MemoryRanOut() { return ran_out; }

}  // namespace tarnova
