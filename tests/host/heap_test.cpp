#include "host/heap.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace tarnova {
namespace {

// A line of /proc/self/smaps_rollup in kB; -1 when it cannot be read.
long RollupKb(const std::string& name) {
  std::ifstream in("/proc/self/smaps_rollup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(name + ":", 0) != 0) continue;
    std::istringstream fields(line.substr(name.size() + 1));
    long kb = -1;
    fields >> kb;
    return kb;
  }
  return -1;
}

bool HugePagesOnAdvice() {
  std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  std::getline(in, modes);
  return modes.find("[always]") != std::string::npos ||
         modes.find("[madvise]") != std::string::npos;
}

TEST(HeapTest, ARecordSetsWorthOfBlocksGetsHugePages) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator takes no advice";
#endif
  if (!HugePagesOnAdvice()) GTEST_SKIP() << "this kernel gives no huge pages on advice";
  const long before = RollupKb("AnonHugePages");
  if (before < 0) GTEST_SKIP() << "no /proc/self/smaps_rollup";
  PrepareHeap();
  // As the record set's blocks are: a megabyte each, written through.
  std::vector<std::unique_ptr<char[]>> blocks;
  for (int i = 0; i < 24; ++i) {
    blocks.push_back(std::make_unique<char[]>(size_t{1} << 20));
    for (size_t at = 0; at < (size_t{1} << 20); at += 4096) blocks.back()[at] = 1;
  }
  // At least half of them in huge pages of 2 MiB.
  EXPECT_GE(RollupKb("AnonHugePages") - before, 12 * 1024);
}

}  // namespace
}  // namespace tarnova
