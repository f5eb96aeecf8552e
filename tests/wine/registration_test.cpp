// regsvr32 and the type library: what the server writes, that /u removes exactly that, and
// that the registered type library describes the class as the host and clients expect it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wine_support.h"

namespace tarnova::wine {
namespace {

// Everything the tests compare against is spelled out here as literals instead of being asked of
// the DLL, so changing an identity in the server makes these tests fail until this block is
// changed with it.
constexpr const char* kProgId = "TarnovaDIDivi.DIDiviTarnova";
constexpr const char* kClsid = "{9B1683FA-8E01-48D5-941F-AF8EF166CE2F}";
constexpr const char* kLibId = "{912A4C4C-1B35-403E-A8B7-06E79ADAAAF8}";
// This is the system's own Automation marshaler, which works from type information. That is why
// each interface key is also expected to have a TypeLib subkey naming the library and its version.
constexpr const char* kAutomationProxy = "{00020424-0000-0000-C000-000000000046}";
// Key paths are relative to HKEY_CLASSES_ROOT, the root every check below passes along with them.
const std::string kClsidKey = std::string("CLSID\\") + kClsid;
const std::string kLibraryKey = std::string("TypeLib\\") + kLibId;
// The host registers IRimExtension with its own type library; it is not ours to touch.
const std::string kHostInterfaceKey = "Interface\\{3F746A1C-CD69-431E-A3E6-E00FA31DF97A}";

struct Interface {
  const char* iid;
  const char* name;
};
// Order matters: the tests take entry 0 as the default interface and entries 1 and 2 as its
// aliases, by index.
const Interface kInterfaces[] = {
    {"{8447C0D9-0948-40E5-88AD-0CC2D0ADB8A6}", "_DIDiviTarnova"},
    {"{9FBAE9EA-122A-4F9F-8EBD-A10E29B2CB19}", "DIDiviTarnova___v0"},
    {"{4329DABA-821E-42DD-967C-E50BF4F32B31}", "DIDiviTarnova___v1"},
};

// Runs regsvr32 silently with `options` on the DLL; its exit code.
DWORD Regsvr32(const std::string& options) {
  // The quotes keep a DLL path with spaces together as one argument. With empty options only a
  // second space is left, which does not matter.
  std::string command = "regsvr32.exe /s " + options + " \"" + DllPath() + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    // A launch failure comes back as a nonzero system error code, so callers that compare with 0
    // see it as a failed run.
    return GetLastError();
  }
  // The exit code means something only once the process has ended; read earlier it would be
  // STILL_ACTIVE (259). There is no time limit, so a regsvr32 that hangs also hangs the test.
  WaitForSingleObject(process.hProcess, INFINITE);
  // Starts as a failure, so that 0 can only come from the process itself.
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

// One registry value. An empty name stands for the key's default value.
struct Value {
  std::string key;
  std::string name;
  std::string data;
};

// Builds the complete list a registration is checked against: 11 fixed values plus 5 for each of
// the 3 interfaces, 26 in all. The data is compared as exact text, so paths must be written just
// as DllPath() and DllFolder() spell them. The subkeys 1.2 and 409 match the version 1, 2 and the
// language 0x409 that the tests pass to LoadRegTypeLib.
std::vector<Value> ExpectedValues() {
  std::vector<Value> values = {
      {kProgId, "", kProgId},
      {std::string(kProgId) + "\\Clsid", "", kClsid},
      {kClsidKey, "", kProgId},
      {kClsidKey + "\\InprocServer32", "", DllPath()},
      {kClsidKey + "\\InprocServer32", "ThreadingModel", "Apartment"},
      {kClsidKey + "\\ProgID", "", kProgId},
      {kClsidKey + "\\TypeLib", "", kLibId},
      {kLibraryKey + "\\1.2", "", "TarnovaDIDivi"},
      {kLibraryKey + "\\1.2\\409\\win32", "", DllPath()},
      {kLibraryKey + "\\1.2\\FLAGS", "", "0"},
      {kLibraryKey + "\\1.2\\HELPDIR", "", DllFolder()},
  };
  for (const Interface& identity : kInterfaces) {
    const std::string key = std::string("Interface\\") + identity.iid;
    values.push_back({key, "", identity.name});
    values.push_back({key + "\\ProxyStubClsid", "", kAutomationProxy});
    values.push_back({key + "\\ProxyStubClsid32", "", kAutomationProxy});
    values.push_back({key + "\\TypeLib", "", kLibId});
    values.push_back({key + "\\TypeLib", "Version", "1.2"});
  }
  return values;
}

// Takes the braced form. The conversion status is not passed on, so a mistyped literal shows up
// only in the lookup made with the result.
GUID GuidOf(const char* text) {
  GUID guid = {};
  CLSIDFromString(Wide(text).c_str(), &guid);
  return guid;
}

// Our type library as a client loads it through the registry.
ComPtr<ITypeLib> LoadOurLibrary() {
  // Stays empty when loading fails; callers assert on the pointer before using it.
  ComPtr<ITypeLib> library;
  LoadRegTypeLib(GuidOf(kLibId), 1, 2, 0x409, library.Receive());
  return library;
}

// MEMBERID_NIL asks for the name of the type itself rather than of one of its members.
std::string NameOf(ITypeInfo* info) {
  TestBstr name;
  info->GetDocumentation(MEMBERID_NIL, name.out(), nullptr, nullptr, nullptr);
  return name.str();
}

// The coclass's second implemented type, IRimExtension, as a reader follows the reference.
HRESULT FollowHostInterface(ITypeLib* library, ITypeInfo** info) {
  // Each step runs only if the one before succeeded, and the first failure is returned. Getting
  // the reference number needs our library alone; turning it into type information is the step
  // that has to open the host's library, so without the host the error arises there.
  ComPtr<ITypeInfo> coclass;
  HRESULT status = library->GetTypeInfoOfGuid(GuidOf(kClsid), coclass.Receive());
  HREFTYPE reference = 0;
  if (SUCCEEDED(status)) status = coclass->GetRefTypeOfImplType(1, &reference);
  if (SUCCEEDED(status)) status = coclass->GetRefTypeInfo(reference, info);
  return status;
}

// Top-level keys only. A registry key cannot exist without its parent, so once these are gone
// their subkeys are gone too.
std::vector<std::string> OwnKeys() {
  std::vector<std::string> keys = {kProgId, kClsidKey, kLibraryKey};
  for (const Interface& identity : kInterfaces) {
    keys.push_back(std::string("Interface\\") + identity.iid);
  }
  return keys;
}

TEST(Registration, UnregisterRemovesEveryKeyAndRegisterWritesThemAgain) {
  // If the host's key were missing from the start, the later checks that it survives would prove
  // nothing.
  ASSERT_TRUE(KeyExists(HKEY_CLASSES_ROOT, kHostInterfaceKey));

  ASSERT_EQ(Regsvr32("/u"), 0u);
  for (const std::string& key : OwnKeys()) {
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, key)) << key;
  }
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, kHostInterfaceKey));
  // Removing what is already gone is no failure.
  EXPECT_EQ(Regsvr32("/u"), 0u);

  // The keys were just shown to be absent, so the values read below come from this registration
  // and not from an earlier one. It also leaves the class registered for tests that run
  // afterwards.
  ASSERT_EQ(Regsvr32(""), 0u);
  for (const Value& value : ExpectedValues()) {
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, value.key, value.name), value.data)
        << value.key << " " << value.name;
  }
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, kHostInterfaceKey));
}

// The type library as registered: its identity, the default interface's flags and methods, the
// aliases of the earlier identities and the coclass's interfaces.
TEST(Registration, TheRegisteredTypeLibraryDescribesTheClass) {
  GUID library_id = {};
  ASSERT_EQ(CLSIDFromString(Wide(kLibId).c_str(), &library_id), S_OK);
  ComPtr<ITypeLib> library;
  ASSERT_EQ(LoadRegTypeLib(library_id, 1, 2, 0x409, library.Receive()), S_OK);
  TLIBATTR* attributes = nullptr;
  ASSERT_EQ(library->GetLibAttr(&attributes), S_OK);
  EXPECT_EQ(attributes->wMajorVerNum, 1);
  EXPECT_EQ(attributes->wMinorVerNum, 2);
  EXPECT_EQ(attributes->lcid, 0x409u);
  library->ReleaseTLibAttr(attributes);

  TestBstr name;
  // Index -1 means the library itself instead of one of its types.
  library->GetDocumentation(-1, name.out(), nullptr, nullptr, nullptr);
  EXPECT_EQ(name.str(), "TarnovaDIDivi");

  IID own = {};
  CLSIDFromString(Wide(kInterfaces[0].iid).c_str(), &own);
  ComPtr<ITypeInfo> info;
  ASSERT_EQ(library->GetTypeInfoOfGuid(own, info.Receive()), S_OK);
  TYPEATTR* type = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&type), S_OK);
  // The structure belongs to the type information and must not be read after its release, so the
  // flags are copied out first. The same pointer is reused for later types.
  const WORD flags = type->wTypeFlags;
  info->ReleaseTypeAttr(type);
  EXPECT_TRUE(flags & TYPEFLAG_FDUAL);

  // The vtable half: its flags, and the three methods after IDispatch's seven, in order.
  HREFTYPE vtable = 0;
  // A dual interface is handed out by its dispatch half; the index -1 leads from there to the
  // vtable half.
  ASSERT_EQ(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &vtable), S_OK);
  ComPtr<ITypeInfo> vtable_info;
  ASSERT_EQ(info->GetRefTypeInfo(vtable, vtable_info.Receive()), S_OK);
  ASSERT_EQ(vtable_info->GetTypeAttr(&type), S_OK);
  EXPECT_EQ(type->typekind, TKIND_INTERFACE);
  const WORD vtable_flags = type->wTypeFlags;
  vtable_info->ReleaseTypeAttr(type);
  for (const WORD flag :
       {TYPEFLAG_FDUAL, TYPEFLAG_FHIDDEN, TYPEFLAG_FNONEXTENSIBLE, TYPEFLAG_FOLEAUTOMATION}) {
    EXPECT_TRUE(vtable_flags & flag) << "flag " << flag;
  }
  struct Method {
    const char* name;
    MEMBERID id;
    SHORT slot;
    SHORT parameters;
  };
  // The slot counts from 0, after three IUnknown and four IDispatch methods in slots 0 to 6. The
  // type library gives byte offsets, so slot 7 is expected at 28 with 4-byte pointers and at 56
  // with 8-byte ones.
  const Method methods[] = {{"LoadFieldsArray", 0x60030009, 7, 1},
                            {"getHeader", 0x60030013, 8, 5},
                            {"save_cdbs", 0x60030014, 9, 0}};
  for (UINT index = 0; index < 3; ++index) {
    FUNCDESC* function = nullptr;
    ASSERT_EQ(vtable_info->GetFuncDesc(index, &function), S_OK);
    TestBstr method_name;
    vtable_info->GetDocumentation(function->memid, method_name.out(), nullptr, nullptr, nullptr);
    EXPECT_EQ(method_name.str(), methods[index].name);
    EXPECT_EQ(function->memid, methods[index].id) << methods[index].name;
    EXPECT_EQ(function->oVft, methods[index].slot * static_cast<SHORT>(sizeof(void*)))
        << methods[index].name;
    EXPECT_EQ(function->cParams, methods[index].parameters) << methods[index].name;
    vtable_info->ReleaseFuncDesc(function);
  }

  for (const Interface& alias : {kInterfaces[1], kInterfaces[2]}) {
    IID iid = {};
    CLSIDFromString(Wide(alias.iid).c_str(), &iid);
    ComPtr<ITypeInfo> alias_info;
    ASSERT_EQ(library->GetTypeInfoOfGuid(iid, alias_info.Receive()), S_OK) << alias.name;
    ASSERT_EQ(alias_info->GetTypeAttr(&type), S_OK);
    EXPECT_EQ(type->typekind, TKIND_ALIAS) << alias.name;
    alias_info->ReleaseTypeAttr(type);
    TestBstr alias_name;
    alias_info->GetDocumentation(MEMBERID_NIL, alias_name.out(), nullptr, nullptr, nullptr);
    EXPECT_EQ(alias_name.str(), alias.name);
  }

  CLSID clsid = {};
  CLSIDFromString(Wide(kClsid).c_str(), &clsid);
  ComPtr<ITypeInfo> coclass;
  ASSERT_EQ(library->GetTypeInfoOfGuid(clsid, coclass.Receive()), S_OK);
  std::vector<std::string> implemented;
  for (UINT index = 0;; ++index) {
    HREFTYPE reference = 0;
    // The list has no count here: the first index that fails ends it, which is index 2 for the two
    // interfaces expected.
    if (FAILED(coclass->GetRefTypeOfImplType(index, &reference))) break;
    INT impl_flags = 0;
    coclass->GetImplTypeFlags(index, &impl_flags);
    ComPtr<ITypeInfo> implemented_info;
    ASSERT_EQ(coclass->GetRefTypeInfo(reference, implemented_info.Receive()), S_OK);
    TestBstr implemented_name;
    implemented_info->GetDocumentation(MEMBERID_NIL, implemented_name.out(), nullptr, nullptr,
                                       nullptr);
    // The default mark becomes part of the text, so one comparison checks names, order and which
    // interface is the default.
    implemented.push_back(implemented_name.str() +
                          ((impl_flags & IMPLTYPEFLAG_FDEFAULT) ? " (default)" : ""));
  }
  EXPECT_EQ(implemented, (std::vector<std::string>{"_DIDiviTarnova (default)", "IRimExtension"}));
}

// Our library holds our own types only; IRimExtension is the host's, in DESKTOPAPILib 1.0.
TEST(Registration, TheTypeLibraryRefersToTheHostsInterfaceInTheHostsLibrary) {
  ComPtr<ITypeLib> library = LoadOurLibrary();
  ASSERT_TRUE(library);
  std::vector<std::string> names;
  // Both halves of the dual interface share one index, so _DIDiviTarnova appears once among the
  // four names.
  for (UINT index = 0; index < library->GetTypeInfoCount(); ++index) {
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(library->GetTypeInfo(index, info.Receive()), S_OK);
    names.push_back(NameOf(info.get()));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"_DIDiviTarnova", "DIDiviTarnova___v0",
                                             "DIDiviTarnova___v1", "DIDiviTarnova"}));
  ComPtr<ITypeInfo> copy;
  // A lookup by GUID finds types the library defines, not those it merely refers to, so a
  // copied-in IRimExtension would be found here.
  EXPECT_EQ(library->GetTypeInfoOfGuid(__uuidof(IRimExtension), copy.Receive()),
            TYPE_E_ELEMENTNOTFOUND);

  ComPtr<ITypeInfo> host_interface;
  ASSERT_EQ(FollowHostInterface(library.get(), host_interface.Receive()), S_OK);
  EXPECT_EQ(NameOf(host_interface.get()), "IRimExtension");
  ComPtr<ITypeLib> container;
  UINT index = 0;
  // Asks the interface where it is defined, which shows that the reference led out of our library.
  ASSERT_EQ(host_interface->GetContainingTypeLib(container.Receive(), &index), S_OK);
  TLIBATTR* attributes = nullptr;
  ASSERT_EQ(container->GetLibAttr(&attributes), S_OK);
  EXPECT_TRUE(IsEqualGUID(attributes->guid, GuidOf("{1D8D8275-8778-4BD4-AF35-27453BBE9750}")));
  EXPECT_EQ(attributes->wMajorVerNum, 1);
  EXPECT_EQ(attributes->wMinorVerNum, 0);
  container->ReleaseTLibAttr(attributes);

  // Nor does the embedded library carry the interface's methods.
  const HMODULE file = LoadLibraryExA(DllPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  // Mapped as data, the DLL gives access to its resources without its code being run.
  ASSERT_NE(file, nullptr);
  const HRSRC resource = FindResourceA(file, MAKEINTRESOURCEA(1), "TYPELIB");
  ASSERT_NE(resource, nullptr);
  // The resource memory lives as long as the module is loaded, and it is binary with zero bytes
  // inside, so it is copied with an explicit length.
  const std::string embedded(static_cast<const char*>(LockResource(LoadResource(file, resource))),
                             SizeofResource(file, resource));
  // This is a plain substring search: a method of our own whose name contains "Process", for
  // example, would also be found.
  for (const char* method : {"GetExtensionInfo", "Process", "Configure", "GetErrorString"}) {
    EXPECT_EQ(embedded.find(method), std::string::npos) << method;
  }
  FreeLibrary(file);
}

// A machine without the host (run with TARNOVA_HOST_LIBRARY=absent): registering and creating
// the class do not need the host's library; only the reference to IRimExtension stays open.
TEST(WithoutHostLibrary, RegistrationAndCreationSucceed) {
  ComPtr<ITypeLib> host_library;
  // Guards the premise: where the host's library is registered, the test stops here, since the
  // rest would show nothing about its absence.
  ASSERT_EQ(LoadRegTypeLib(GuidOf("{1D8D8275-8778-4BD4-AF35-27453BBE9750}"), 1, 0, 0,
                           host_library.Receive()),
            TYPE_E_LIBNOTREGISTERED);
  // Removing first makes the registration that follows one done entirely without the host's
  // library.
  ASSERT_EQ(Regsvr32("/u"), 0u);
  ASSERT_EQ(Regsvr32(""), 0u);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kHostInterfaceKey));

  ComPtr<IRimExtension> extension = CreateExtension();
  ASSERT_TRUE(extension);
  // Any COM interface begins with IUnknown's methods, so this pointer can hold the default
  // interface just to query back through it.
  ComPtr<IUnknown> own;
  EXPECT_EQ(extension->QueryInterface(GuidOf(kInterfaces[0].iid),
                                      reinterpret_cast<void**>(own.Receive())),
            S_OK);
  ComPtr<IRimExtension> again;
  EXPECT_EQ(own->QueryInterface(__uuidof(IRimExtension), reinterpret_cast<void**>(again.Receive())),
            S_OK);
  // Late binding through IRimExtension has no description to go by.
  UINT count = 1;
  // The count starts at 1, so the 0 expected next must have been written by the call.
  EXPECT_EQ(extension->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);

  // A reader of our library sees our types, and a reference it cannot follow.
  ComPtr<ITypeLib> library = LoadOurLibrary();
  ASSERT_TRUE(library);
  EXPECT_EQ(library->GetTypeInfoCount(), 4u);
  ComPtr<ITypeInfo> host_interface;
  // Our own four types stay readable; the failure is confined to following the reference.
  EXPECT_EQ(FollowHostInterface(library.get(), host_interface.Receive()), TYPE_E_CANTLOADLIBRARY);
}

}  // namespace
}  // namespace tarnova::wine
