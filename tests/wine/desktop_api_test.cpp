// Our declaration of the host's interfaces: every operation the add-in calls sits in the vtable
// slot the host gives it, under the host's IID. The DLL calls through these slots, so a slip in
// the IDL would reach a different method of the real host.

#include <gtest/gtest.h>

#include <string>

#include "stand_in_device.h"
#include "wine_support.h"

namespace tarnova::wine {
namespace {

struct Slot {
  const char* iid;
  const char* method;
  int slot;  // counted from 1 after the seven methods of IUnknown and IDispatch
};

const Slot kSlots[] = {
    {"{3F746A1C-CD69-431E-A3E6-E00FA31DF97A}", "GetExtensionInfo", 1},
    {"{3F746A1C-CD69-431E-A3E6-E00FA31DF97A}", "Process", 2},
    {"{3F746A1C-CD69-431E-A3E6-E00FA31DF97A}", "Configure", 3},
    {"{3F746A1C-CD69-431E-A3E6-E00FA31DF97A}", "GetErrorString", 4},
    {"{28EE8A7E-7851-4667-88E0-C93C5F31D0E3}", "SetProgress", 1},
    {"{28EE8A7E-7851-4667-88E0-C93C5F31D0E3}", "SetProgressText", 3},
    {"{4CEEA584-219A-41D9-AA65-9224FB0C4874}", "GetDatabaseList", 1},
    {"{89273C9F-0AF4-47ED-B1EB-540AA938A169}", "Count", 1},
    {"{DA0345C4-C0C1-472B-842B-FCB54AFC7CC7}", "RecordCount", 2},
    {"{DA0345C4-C0C1-472B-842B-FCB54AFC7CC7}", "Name", 5},
    {"{DA0345C4-C0C1-472B-842B-FCB54AFC7CC7}", "GetRecordList", 6},
    {"{DA0345C4-C0C1-472B-842B-FCB54AFC7CC7}", "ClearDataB", 7},
    {"{DA0345C4-C0C1-472B-842B-FCB54AFC7CC7}", "ClearDataA", 8},
    {"{EA557234-DF85-4935-9605-A6292CFE89CF}", "NewRecord", 2},
    {"{03509ECC-6616-4417-BCA3-635BB81EDDDB}", "GetFieldList", 11},
    {"{03509ECC-6616-4417-BCA3-635BB81EDDDB}", "CompleteRecord", 13},
    {"{56FAB53B-ABDB-40E5-960A-9E65D62EC419}", "NewField", 2},
    {"{84C8528C-F404-454C-8DD8-9032C0246D85}", "SetNumber", 2},
    {"{84C8528C-F404-454C-8DD8-9032C0246D85}", "SetData", 4},
};

// The vtable half of a dual interface's type information.
ComPtr<ITypeInfo> VtableHalf(const char* iid_text) {
  IID iid = {};
  CLSIDFromString(Wide(iid_text).c_str(), &iid);
  ComPtr<ITypeInfo> vtable;
  ITypeInfo* dispatch = HostTypeLibrary::Find(iid);
  HREFTYPE reference = 0;
  if (dispatch != nullptr &&
      SUCCEEDED(dispatch->GetRefTypeOfImplType(static_cast<UINT>(-1), &reference))) {
    dispatch->GetRefTypeInfo(reference, vtable.Receive());
  }
  return vtable;
}

TEST(HostInterfaces, EachOperationSitsInItsSlot) {
  for (const Slot& expected : kSlots) {
    SCOPED_TRACE(std::string(expected.iid) + " " + expected.method);
    const ComPtr<ITypeInfo> vtable = VtableHalf(expected.iid);
    ASSERT_TRUE(vtable);
    std::wstring name = Wide(expected.method);
    LPOLESTR names[] = {name.data()};
    MEMBERID id = MEMBERID_NIL;
    ASSERT_EQ(vtable->GetIDsOfNames(names, 1, &id), S_OK);
    bool found = false;
    for (UINT index = 0;; ++index) {
      FUNCDESC* function = nullptr;
      if (FAILED(vtable->GetFuncDesc(index, &function))) break;
      if (function->memid == id && function->invkind != INVOKE_PROPERTYPUT) {
        EXPECT_EQ(function->oVft, (6 + expected.slot) * static_cast<SHORT>(sizeof(void*)));
        found = true;
      }
      vtable->ReleaseFuncDesc(function);
    }
    EXPECT_TRUE(found);
  }
}

TEST(HostInterfaces, TheDatabaseListIsAStandardCollection) {
  const ComPtr<ITypeInfo> vtable = VtableHalf("{89273C9F-0AF4-47ED-B1EB-540AA938A169}");
  ASSERT_TRUE(vtable);
  std::wstring name = L"_NewEnum";
  LPOLESTR names[] = {name.data()};
  MEMBERID id = MEMBERID_NIL;
  ASSERT_EQ(vtable->GetIDsOfNames(names, 1, &id), S_OK);
  EXPECT_EQ(id, DISPID_NEWENUM);
}

}  // namespace
}  // namespace tarnova::wine
