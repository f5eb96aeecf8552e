// The DLL as the installer leaves it (run with TARNOVA_DLL naming the installed file): the
// class is creatable by its ProgID and by its CLSID, and COM serves it from that file.

#include <gtest/gtest.h>

#include <string>

#include "wine_support.h"

namespace tarnova::wine {
namespace {

TEST(Installed, TheClassComesFromTheInstalledDllByProgIdAndClsid) {
  CLSID clsid = {};
  ASSERT_EQ(CLSIDFromString(L"{9B1683FA-8E01-48D5-941F-AF8EF166CE2F}", &clsid), S_OK);
  CLSID by_prog_id = {};
  ASSERT_EQ(CLSIDFromProgID(L"TarnovaDIDivi.DIDiviTarnova", &by_prog_id), S_OK);
  EXPECT_TRUE(IsEqualCLSID(by_prog_id, clsid));

  ComPtr<IRimExtension> extension;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IRimExtension),
                             reinterpret_cast<void**>(extension.Receive())),
            S_OK);
  EXPECT_TRUE(CreateExtension());
  char loaded[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameA(AddInModule(), loaded, MAX_PATH), 0u);
  EXPECT_EQ(std::string(loaded), DllPath());
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT,
                       "CLSID\\{9B1683FA-8E01-48D5-941F-AF8EF166CE2F}\\InprocServer32"),
            DllPath());
}

}  // namespace
}  // namespace tarnova::wine
