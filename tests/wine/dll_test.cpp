// The DLL as a file and as a module: its version resource, and when COM may unload it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/settings.h"
#include "stand_in_device.h"
#include "wine_support.h"

namespace tarnova::wine {
namespace {

// Compares the DLL's version resource, read from the file on disk, with the expected numbers,
// language pair and strings. The second test takes and releases objects, class factories and a
// server lock, asking the module's unload entry point in between, then lets COM drop the module
// and loads it afresh. Its steps depend on their order, since each expects the counts that the one
// before left behind.
TEST(VersionResource, CarriesTheVersionNamesAndVendor) {
  const std::string path = DllPath();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, block.data()));

  // VerQueryValueA hands back pointers into block, not copies, so block has to outlive fixed,
  // translation and value.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00050000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00050000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00000001u);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&translation), &length));
  // The length counts bytes: one language and code page pair is two WORDs, hence 4.
  ASSERT_GE(length, 4u);
  EXPECT_EQ(translation[0], 0x0409);
  EXPECT_EQ(translation[1], 1200);

  struct Entry {
    const char* name;
    std::string value;
  };
  const Entry entries[] = {
      {"FileVersion", "5.00.0001"},
      {"ProductVersion", "5.00.0001"},
      {"InternalName", "TarnovaDIDivi"},
      {"OriginalFilename", "TarnovaDIDivi.dll"},
      {"CompanyName", std::string(VendorName) + " (" + VendorWebAddress + ")"},
      {"LegalCopyright", CopyrightNotice},
      {"ProductName", ProductName},
      {"OLESelfRegister", ""},
  };
  for (const Entry& entry : entries) {
    char* value = nullptr;
    // The block's name is the translation pair in hexadecimal: language 0409, then code page 1200
    // as 04B0.
    const std::string query = std::string("\\StringFileInfo\\040904B0\\") + entry.name;
    ASSERT_TRUE(
        VerQueryValueA(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length))
        << entry.name;
    EXPECT_EQ(std::string(value), entry.value) << entry.name;
  }
}

TEST(Unloading, TheDllMayUnloadOnceObjectsAndLocksAreGone) {
  ComPtr<IRimExtension> extension = CreateExtension();
  ASSERT_TRUE(extension);
  const CanUnloadNow can_unload = CanUnloadEntry();
  ASSERT_NE(can_unload, nullptr);
  ComPtr<IRimExtension> second = CreateExtension();
  EXPECT_EQ(can_unload(), S_FALSE);
  extension.Reset();
  // Releasing one object of two is not enough; the second still holds the module.
  EXPECT_EQ(can_unload(), S_FALSE);
  second.Reset();
  EXPECT_EQ(can_unload(), S_OK);

  CLSID clsid = {};
  CLSIDFromProgID(L"TarnovaDIDivi.DIDiviTarnova", &clsid);
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(factory.Receive())),
            S_OK);
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  factory.Reset();
  // Only the lock holds the module here, as the objects and the factory are released.
  EXPECT_EQ(can_unload(), S_FALSE);
  CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                   reinterpret_cast<void**>(factory.Receive()));
  // A newly obtained factory undoes the lock, so the count has to belong to the module and not to
  // the factory that took it.
  ASSERT_EQ(factory->LockServer(FALSE), S_OK);
  factory.Reset();
  EXPECT_EQ(can_unload(), S_OK);

  ComPtr<IUnknown> aggregated;
  ASSERT_EQ(CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(factory.Receive())),
            S_OK);
  // The factory serves as a non-null outer object. An aggregated creation must ask for
  // IID_IUnknown, so the refusal is about aggregation and not about the interface.
  EXPECT_EQ(factory->CreateInstance(factory.get(), IID_IUnknown,
                                    reinterpret_cast<void**>(aggregated.Receive())),
            CLASS_E_NOAGGREGATION);
  factory.Reset();
  // The refused creation must not leave an object counted.
  EXPECT_EQ(can_unload(), S_OK);

  // COM unloads it, and it loads again with a fresh start.
  CoFreeUnusedLibrariesEx(0, 0);
  // From here on can_unload points into a module that is gone, so it must not be called again.
  EXPECT_EQ(AddInModule(), nullptr);
  extension = CreateExtension();
  ASSERT_TRUE(extension);
  TestBstr info;
  EXPECT_EQ(extension->GetExtensionInfo(info.out()), S_OK);
  EXPECT_NE(info.str().find("<path>" + DllFolder() + "\\TarnovaDIDivi</path>"), std::string::npos);
}

}  // namespace
}  // namespace tarnova::wine
