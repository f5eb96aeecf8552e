// The device file a sync writes, byte for byte: a generated collection synced into a fresh device
// and into one that holds other databases gives the same bytes as ever, whether the calls on the
// device are traced (each field made through its own object) or not (each added in one call).
#include <cstdio>

#include "host_fixture.h"
#include "tools/collection_generator.h"

namespace tarnova::cli {
namespace {

std::string Sha256Of(const std::string& path) {
  const std::string command = "sha256sum '" + path + "'";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  char digest[65] = {};
  const size_t got = std::fread(digest, 1, 64, pipe);
  pclose(pipe);
  return std::string(digest, got);
}

class DeviceFileTest : public CliTest {};

TEST_F(DeviceFileTest, AGeneratedCollectionGivesTheSameDeviceBytesAsEver) {
  struct Case {
    const char* label;
    const char* old_device;  // the fixture the device starts as, or none
    bool traced;
    const char* sha256;
  };
  constexpr const char* kFresh = "9ff9c98255af93ff3a7c8059ef6370f1ffc8d27e3add22adde8e36c323a8ad33";
  constexpr const char* kOther = "95abd417acd3e5d0d0990e8d0a27d35b68b5e1e1fee44a786e8cda1d3a2912b9";
  const Case cases[] = {
      {"a fresh device", nullptr, false, kFresh},
      {"a fresh device, traced", nullptr, true, kFresh},
      {"a device with other databases", "other_databases.ipd", false, kOther},
      {"a device with other databases, traced", "other_databases.ipd", true, kOther},
  };
  const std::string cdb = tools::GenerateCollection(3000, 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    StartAfresh();
    WriteBytes(cdb_, cdb);
    std::vector<std::string> args = {"sync",     "--registry", registry_, "--documents",
                                     documents_, "--device",   device_};
    if (c.old_device != nullptr) {
      fs::copy_file(kFixtures + "/ipd/" + c.old_device, device_);
    } else {
      args.push_back("--create-device");
    }
    if (c.traced) args.insert(args.end(), {"--trace", trace_});
    const HostRun run = Host(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Sha256Of(device_), c.sha256);
    EXPECT_EQ(fs::exists(trace_), c.traced);
  }
}

}  // namespace
}  // namespace tarnova::cli
