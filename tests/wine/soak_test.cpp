// The add-in over a long life in one host process: many objects made and dropped, many full
// sync runs of a collection of a realistic size. A leak of handles or memory per object, per
// run or per record shows as growth of the process between the first and the last.

#include "win32/windows_api.h"

#include <psapi.h>
#include <winternl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "box_watcher.h"
#include "sync_fixture.h"

namespace tarnova::wine {
namespace {

constexpr int kCycles = 10000;
constexpr int kRuns = 200;
constexpr int kBooks = 1000;

// What may change between two readings without a leak. Under Wine the process's handles stay
// as they are, and its private bytes (the resident anonymous pages of the whole Wine process)
// stay put over the object cycles but, over the sync runs, rise by about 400 KiB while the heap
// settles in the first hundred runs, then move within about 130 KiB either way. A leak of one
// handle per cycle or run, of 32 bytes per object, or of 8 bytes per record written is beyond
// these.
constexpr long kHandleMargin = 4;
constexpr long long kCyclesBytesMargin = 256 * 1024;
constexpr long long kRunsBytesMargin = 1024 * 1024;

struct Footprint {
  DWORD handles = 0;
  SIZE_T private_bytes = 0;
};

// The process's open handles: Windows counts them for us; Wine 8 answers 0 there, but lists
// every process's handles in the system's handle table.
DWORD OpenHandles() {
  DWORD count = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &count) && count > 0) return count;
  std::vector<char> table(64 * 1024);
  NTSTATUS status;
  while ((status = NtQuerySystemInformation(SystemHandleInformation, table.data(),
                                            static_cast<ULONG>(table.size()), nullptr)) ==
         static_cast<NTSTATUS>(0xC0000004L)) {  // the table did not fit
    table.resize(table.size() * 2);
  }
  if (status != 0) return 0;
  const auto* listed = reinterpret_cast<const SYSTEM_HANDLE_INFORMATION*>(table.data());
  const SYSTEM_HANDLE_ENTRY* entry = listed->Handle;
  const DWORD self = GetCurrentProcessId();
  for (ULONG i = 0; i < listed->Count; ++i, ++entry) {
    if (entry->OwnerPid == self) ++count;
  }
  return count;
}

// Private bytes: PrivateUsage on Windows, where PagefileUsage is the same figure; Wine 8 leaves
// PrivateUsage at 0 and gives the process's resident anonymous memory as PagefileUsage.
SIZE_T PrivateBytes() {
  PROCESS_MEMORY_COUNTERS_EX counters = {};
  counters.cb = sizeof(counters);
  if (!GetProcessMemoryInfo(GetCurrentProcess(),
                            reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                            sizeof(counters))) {
    return 0;
  }
  return counters.PrivateUsage > 0 ? counters.PrivateUsage : counters.PagefileUsage;
}

Footprint Measure() { return {OpenHandles(), PrivateBytes()}; }

// Shows the figures on one line of the test's output, "soak figures: ...", the same from build
// to build so that two builds compare line by line (time per unit, then the growth), and checks
// the growth against the margins.
void ExpectNoGrowth(const std::string& what, int count, const Footprint& before,
                    const Footprint& after, long long bytes_margin,
                    std::chrono::steady_clock::duration took) {
  const long handles = static_cast<long>(after.handles) - static_cast<long>(before.handles);
  const long long bytes =
      static_cast<long long>(after.private_bytes) - static_cast<long long>(before.private_bytes);
  const double seconds = std::chrono::duration<double>(took).count();
  std::printf(
      "soak figures: %s: %d in %.2f s, %.1f us each; handles %lu -> %lu (%+ld); private bytes "
      "%llu -> %llu (%+lld)\n",
      what.c_str(), count, seconds, seconds * 1e6 / count,
      static_cast<unsigned long>(before.handles), static_cast<unsigned long>(after.handles),
      handles, static_cast<unsigned long long>(before.private_bytes),
      static_cast<unsigned long long>(after.private_bytes), bytes);
  EXPECT_GT(before.handles, 0u);
  EXPECT_GT(before.private_bytes, 0u);
  EXPECT_LE(handles, kHandleMargin);
  EXPECT_LE(bytes, bytes_margin);
}

class Soak : public SyncFixture {};

TEST_F(Soak, ObjectsMadeDescribedAndDropped) {
  extension_.Reset();
  const auto describe = [] {
    const ComPtr<IRimExtension> extension = CreateExtension();
    TestBstr info;
    if (!extension || extension->GetExtensionInfo(info.out()) != S_OK) return std::string();
    return info.str();
  };
  // The first objects load the DLL, the type library and COM's caches.
  const std::string expected = describe();
  ASSERT_NE(expected.find("</extensioninfo>"), std::string::npos) << expected;
  for (int i = 0; i < 100; ++i) describe();

  const auto start = std::chrono::steady_clock::now();
  const Footprint before = Measure();
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    const std::string info = describe();
    if (info != expected) {
      ADD_FAILURE() << "cycle " << cycle << " described the add-in as: " << info;
      break;
    }
  }
  const Footprint after = Measure();
  ExpectNoGrowth("create, describe, release", kCycles, before, after, kCyclesBytesMargin,
                 std::chrono::steady_clock::now() - start);

  const CanUnloadNow can_unload = CanUnloadEntry();
  ASSERT_NE(can_unload, nullptr);
  EXPECT_EQ(can_unload(), S_OK);
}

// A collection in which every tenth book carries a change mark and every twenty-fifth is
// deleted, so that each run rebuilds the device, removes books and rewrites the file.
std::string Collection(size_t* live) {
  std::vector<std::string> lines;
  *live = 0;
  for (int book = 0; book < kBooks; ++book) {
    const std::string number = std::to_string(kBooks + book).substr(1);
    const char* status = book % 25 == 7 ? "0x0002" : book % 10 == 3 ? "0x0004" : "0x0000";
    if (book % 25 != 7) ++*live;
    // Keys out of order, so that the transfer sorts.
    lines.push_back(RecordLine(std::to_string(book + 1), status,
                               "Book " + std::to_string((book * 389) % kBooks),
                               "The title of book " + number + " \xE9"));
  }
  return CdbFile(lines);
}

TEST_F(Soak, FullSyncRunsInOneProcess) {
  size_t live = 0;
  const std::string collection = Collection(&live);
  const auto run = [&] {
    WriteWhole(cdb(), collection);
    device_->calls.clear();
    return Process();
  };

  // The first run loads what every later run reuses; like each later one, it finds fewer
  // records on the device than on the PC.
  ASSERT_EQ(run(), S_OK);
  const std::string rewritten = ReadWhole(cdb()).value_or("");
  ASSERT_EQ(CrLfLines(rewritten).size(), 4 + live);
  ASSERT_EQ(rewritten.find(",0x0002,"), std::string::npos);
  ASSERT_EQ(rewritten.find(",0x0004,"), std::string::npos);
  ASSERT_EQ(device_->databases[1].records.size(), live);
  const size_t log_lines = Log().size();

  const auto start = std::chrono::steady_clock::now();
  const Footprint before = Measure();
  for (int i = 0; i < kRuns; ++i) {
    const HRESULT status = run();
    const std::vector<Box> boxes = TakeBoxes();
    const std::vector<std::string> log = Log();
    const std::string last = log.empty() ? std::string() : log.back();
    if (status != S_OK || !boxes.empty() || device_->databases[1].records.size() != live ||
        ReadWhole(cdb()) != rewritten || log.size() != log_lines ||
        last.rfind("Finished data transfer ( ", 0) != 0) {
      ADD_FAILURE() << "run " << i << " returned " << status << ", showed " << boxes.size()
                    << " boxes, left " << device_->databases[1].records.size()
                    << " device records and a log of " << log.size() << " lines ending with \""
                    << last << "\"";
      break;
    }
  }
  const Footprint after = Measure();
  ExpectNoGrowth("full sync runs of " + std::to_string(kBooks) + " books", kRuns, before, after,
                 kRunsBytesMargin, std::chrono::steady_clock::now() - start);

  extension_.Reset();
  EXPECT_EQ(LiveStandIns(), 0);
  const CanUnloadNow can_unload = CanUnloadEntry();
  ASSERT_NE(can_unload, nullptr);
  EXPECT_EQ(can_unload(), S_OK);
}

}  // namespace
}  // namespace tarnova::wine
