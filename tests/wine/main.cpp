// The stand-in desktop host: one apartment thread, the host's type library registered, message
// boxes watched, then the tests.

#include <gtest/gtest.h>

#include <cstdio>

#include "box_watcher.h"
#include "stand_in_device.h"
#include "wine_support.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    std::fprintf(stderr, "COM cannot be started\n");
    return 2;
  }
  if (tarnova::wine::DllPath().empty()) {
    std::fprintf(stderr, "TARNOVA_DLL does not name the DLL under test\n");
    return 2;
  }
  if (FAILED(tarnova::wine::HostTypeLibrary::Register()) || !tarnova::wine::WatchBoxes()) {
    std::fprintf(stderr, "the stand-in host cannot be set up\n");
    return 2;
  }
  const int result = RUN_ALL_TESTS();
  tarnova::wine::HostTypeLibrary::Unload();
  CoUninitialize();
  return result;
}
