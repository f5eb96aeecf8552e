/*
 * Builds the server's registry content as a list of key, name and value, writes it entry by entry,
 * and deletes it again by whole subtrees. RegistrationEntries and OwnedTrees must stay in step: a
 * key written outside the listed trees would survive unregistration. Both take the interfaces from
 * kInterfaces, so a new interface identity is added in that one place. Registration calls
 * UnregisterServer to roll back when a write fails.
 */
#include "win32/registration.h"

#include <objbase.h>
#include <olectl.h>

#include <cwchar>
#include <vector>

#include "type_library.h"
#include "win32/identities.h"

namespace tarnova::win32 {
namespace {

// The automation marshaler, which marshals any dual interface from its type library.
constexpr const wchar_t* kAutomationProxy = L"{00020424-0000-0000-C000-000000000046}";

std::wstring GuidText(const GUID& guid) {
  // The braced text of a GUID has 38 characters and a terminator, so 40 is enough.
  wchar_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

// Lower case, without prefix or padding: 0x409 gives "409", the form in which the locale names its
// key below the library version.
std::wstring Hex(unsigned value) {
  wchar_t text[16] = {};
  swprintf(text, 16, L"%x", value);
  return text;
}

std::wstring LibVersion() { return std::to_wstring(kLibMajor) + L"." + std::to_wstring(kLibMinor); }

std::wstring LibraryKey() { return L"TypeLib\\" + GuidText(kLibId); }

// The folder comes without its trailing backslash; a path that has no backslash gives an empty
// string.
std::wstring FolderOf(const std::wstring& path) {
  const size_t cut = path.find_last_of(L'\\');
  return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
}

struct InterfaceIdentity {
  // A reference, not a copy: the IID named here must have static storage, as those in kInterfaces
  // do.
  const IID& iid;
  const wchar_t* name;
};

const InterfaceIdentity kInterfaces[] = {
    {__uuidof(_DIDiviTarnova), kInterfaceName},
    {kIidDIDiviTarnovaV0, L"DIDiviTarnova___v0"},
    {kIidDIDiviTarnovaV1, L"DIDiviTarnova___v1"},
};

// The roots of everything we write; each is removed with all below it, except the type
// library's own key, which other versions may share.
std::vector<std::wstring> OwnedTrees() {
  std::vector<std::wstring> trees = {kProgId, L"CLSID\\" + GuidText(kClsid),
                                     LibraryKey() + L"\\" + LibVersion()};
  for (const InterfaceIdentity& identity : kInterfaces) {
    trees.push_back(L"Interface\\" + GuidText(identity.iid));
  }
  return trees;
}

struct RegistryEntry {
  std::wstring key;    // below HKEY_CLASSES_ROOT
  std::wstring name;   // empty: the key's default value
  std::wstring value;  // REG_SZ
};

// Every value written for the server at `dll_path`.
std::vector<RegistryEntry> RegistrationEntries(const std::wstring& dll_path) {
  const std::wstring clsid_key = L"CLSID\\" + GuidText(kClsid);
  const std::wstring library = GuidText(kLibId);
  const std::wstring version_key = LibraryKey() + L"\\" + LibVersion();
  std::vector<RegistryEntry> entries = {
      {kProgId, L"", kProgId},
      {std::wstring(kProgId) + L"\\Clsid", L"", GuidText(kClsid)},
      {clsid_key, L"", kProgId},
      {clsid_key + L"\\InprocServer32", L"", dll_path},
      {clsid_key + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
      {clsid_key + L"\\ProgID", L"", kProgId},
      {clsid_key + L"\\TypeLib", L"", library},
      {version_key, L"", L"TarnovaDIDivi"},
      {version_key + L"\\" + Hex(kLibLocale) + L"\\win32", L"", dll_path},
      {version_key + L"\\FLAGS", L"", L"0"},
      {version_key + L"\\HELPDIR", L"", FolderOf(dll_path)},
  };
  for (const InterfaceIdentity& identity : kInterfaces) {
    const std::wstring key = L"Interface\\" + GuidText(identity.iid);
    entries.push_back({key, L"", identity.name});
    entries.push_back({key + L"\\ProxyStubClsid", L"", kAutomationProxy});
    entries.push_back({key + L"\\ProxyStubClsid32", L"", kAutomationProxy});
    entries.push_back({key + L"\\TypeLib", L"", library});
    entries.push_back({key + L"\\TypeLib", L"Version", LibVersion()});
  }
  return entries;
}

// Creates the key with any missing parents, or opens it if it exists, so registering again simply
// overwrites the values.
LONG Write(const RegistryEntry& entry) {
  HKEY key = nullptr;
  LONG status = RegCreateKeyExW(HKEY_CLASSES_ROOT, entry.key.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return status;
  // REG_SZ data is counted in bytes with its terminator: "1.2" takes (3 + 1) * 2 = 8 bytes.
  const DWORD bytes = static_cast<DWORD>((entry.value.size() + 1) * sizeof(wchar_t));
  status = RegSetValueExW(key, entry.name.empty() ? nullptr : entry.name.c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(entry.value.c_str()), bytes);
  RegCloseKey(key);
  return status;
}

// A missing key counts as removed, which lets UnregisterServer run twice, or after a registration
// that stopped halfway.
bool Gone(LONG status) { return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND; }

}  // namespace

HRESULT RegisterServer(const std::wstring& dll_path) {
  // An empty path means that the module's path could not be had; stopping here leaves the registry
  // untouched.
  if (dll_path.empty()) return SELFREG_E_CLASS;
  for (const RegistryEntry& entry : RegistrationEntries(dll_path)) {
    const LONG status = Write(entry);
    if (status != ERROR_SUCCESS) {
      // The result is ignored so that the caller gets the status of the write that failed. The
      // rollback deletes the owned trees whole, not just the entries written so far.
      UnregisterServer();
      return HRESULT_FROM_WIN32(status);
    }
  }
  return S_OK;
}

HRESULT UnregisterServer() {
  LONG failure = ERROR_SUCCESS;
  for (const std::wstring& tree : OwnedTrees()) {
    const LONG status = RegDeleteTreeW(HKEY_CLASSES_ROOT, tree.c_str());
    // Only the first failure is kept, and the loop goes on so that one locked tree does not leave
    // the others behind.
    if (!Gone(status) && failure == ERROR_SUCCESS) failure = status;
  }
  // The library's key goes once no version is left below it.
  RegDeleteKeyW(HKEY_CLASSES_ROOT, LibraryKey().c_str());
  // The deletion above does not count here: RegDeleteKeyW refuses a key that still has subkeys,
  // which is expected while another version is registered.
  return failure == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(failure);
}

}  // namespace tarnova::win32
