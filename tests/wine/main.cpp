// The stand-in desktop host: one apartment thread, the host's type library registered, message
// boxes watched, then the tests.
//
// --register-host-library only registers the host's type library, as the host's installer does
// before any add-in is installed. With TARNOVA_HOST_LIBRARY=absent the tests run on a machine
// without the host: its library is unregistered and never loaded.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "box_watcher.h"
#include "stand_in_device.h"
#include "wine_support.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    std::fprintf(stderr, "COM cannot be started\n");
    return 2;
  }
  using tarnova::wine::HostTypeLibrary;
  if (argc > 1 && std::strcmp(argv[1], "--register-host-library") == 0) {
    const HRESULT status = HostTypeLibrary::Register();
    HostTypeLibrary::Unload();
    CoUninitialize();
    return SUCCEEDED(status) ? 0 : 1;
  }
  if (tarnova::wine::DllPath().empty()) {
    std::fprintf(stderr, "TARNOVA_DLL does not name the DLL under test\n");
    return 2;
  }
  const char* host_library = std::getenv("TARNOVA_HOST_LIBRARY");
  const bool without_host = host_library != nullptr && std::strcmp(host_library, "absent") == 0;
  if (FAILED(without_host ? HostTypeLibrary::Unregister() : HostTypeLibrary::Register()) ||
      !tarnova::wine::WatchBoxes()) {
    std::fprintf(stderr, "the stand-in host cannot be set up\n");
    return 2;
  }
  const int result = RUN_ALL_TESTS();
  HostTypeLibrary::Unload();
  CoUninitialize();
  return result;
}
