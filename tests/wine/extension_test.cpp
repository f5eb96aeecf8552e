// The object as the host and other clients reach it: creation by ProgID, its interfaces,
// GetExtensionInfo, Configure and GetErrorString, and _DIDiviTarnova through IDispatch.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "box_watcher.h"
#include "common/settings.h"
#include "stand_in_device.h"
#include "type_library.h"
#include "wine_support.h"

namespace tarnova::wine {
namespace {

// Drives one freshly created add-in object per test, first through its interface pointers and then
// through IDispatch as a script client would. ExtensionTest creates the object and empties the
// list of recorded message boxes; DispatchTest adds the dispatch interface and a folder of its own
// for files. The dispatch tests look up an identifier or use a known number, pack the arguments
// into VARIANTs and call Invoke. Results are then checked in the returned value, the by-reference
// arguments, the error information and the boxes shown.
IID Iid(const char* text) {
  IID iid = {};
  CLSIDFromString(Wide(text).c_str(), &iid);
  return iid;
}

class ExtensionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    extension_ = CreateExtension();
    ASSERT_TRUE(extension_);
    // Drops boxes left from earlier, so that a test sees only those it causes itself.
    TakeBoxes();
  }

  ComPtr<IRimExtension> extension_;
};

TEST_F(ExtensionTest, TheProgIdNamesTheClass) {
  CLSID clsid = {};
  ASSERT_EQ(CLSIDFromProgID(L"TarnovaDIDivi.DIDiviTarnova", &clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, Iid("{9B1683FA-8E01-48D5-941F-AF8EF166CE2F}")));
}

TEST_F(ExtensionTest, OffersItsInterfacesOnOneObject) {
  // COM requires a query for IUnknown to give the same pointer from each interface of an object,
  // which makes this pointer the object's identity for the comparisons below.
  const ComPtr<IUnknown> identity = extension_.As<IUnknown>();
  ASSERT_TRUE(identity);
  struct Case {
    const char* name;
    IID iid;
  };
  // The order matters: entries 1 and 2, the host's interface and the add-in's own, are picked by
  // index for the error information checks further down.
  const Case offered[] = {
      {"IDispatch", IID_IDispatch},
      {"IRimExtension", Iid("{3F746A1C-CD69-431E-A3E6-E00FA31DF97A}")},
      {"_DIDiviTarnova", Iid("{8447C0D9-0948-40E5-88AD-0CC2D0ADB8A6}")},
      {"DIDiviTarnova___v0", Iid("{9FBAE9EA-122A-4F9F-8EBD-A10E29B2CB19}")},
      {"DIDiviTarnova___v1", Iid("{4329DABA-821E-42DD-967C-E50BF4F32B31}")},
      {"ISupportErrorInfo", IID_ISupportErrorInfo},
  };
  for (const Case& c : offered) {
    ComPtr<IUnknown> asked;
    ASSERT_EQ(identity->QueryInterface(c.iid, reinterpret_cast<void**>(asked.Receive())), S_OK)
        << c.name;
    EXPECT_EQ(asked.As<IUnknown>().get(), identity.get()) << c.name;
  }
  // The class factory is a separate object, so asking the extension for it has to fail.
  ComPtr<IUnknown> factory;
  EXPECT_EQ(
      identity->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(factory.Receive())),
      E_NOINTERFACE);

  const ComPtr<ISupportErrorInfo> support = extension_.As<ISupportErrorInfo>();
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(offered[1].iid), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(offered[2].iid), S_OK);
  // S_FALSE is the proper answer for an interface without error information; it is a success code,
  // so only an exact comparison tells it from S_OK.
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IClassFactory), S_FALSE);
}

// The whole text is compared byte for byte: lines end in CR LF except the last, and the path is
// the DLL's folder plus its name without the .dll ending.
std::string ExpectedExtensionInfo() {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n") +
         "<extensioninfo version=\"1.0.0\">\r\n" + "<vendorname>" + VendorName + " (" +
         VendorWebAddress + ")</vendorname>\r\n" + "<vendorversion>5.0.1</vendorversion>\r\n" +
         "<path>" + DllFolder() + "\\TarnovaDIDivi</path>\r\n" +
         "<description>Tarnova add-in</description>\r\n" +
         "<displayname>Ostrowickware Tarnova</displayname>\r\n" +
         "<clsid>{9B1683FA-8E01-48D5-941F-AF8EF166CE2F}</clsid>\r\n" +
         "<hasconfiguration>true</hasconfiguration>\r\n" +
         "<access><database>Tarnova</database></access>\r\n" + "</extensioninfo>";
}

TEST_F(ExtensionTest, GetExtensionInfoReplacesTheTextWithTheDescription) {
  TestBstr info("text the host left here");
  ASSERT_EQ(extension_->GetExtensionInfo(info.out()), S_OK);
  EXPECT_EQ(info.str(), ExpectedExtensionInfo());
  // The second call passes in the first one's answer; an implementation that appended to the text
  // instead of replacing it would fail here.
  ASSERT_EQ(extension_->GetExtensionInfo(info.out()), S_OK);
  EXPECT_EQ(info.str(), ExpectedExtensionInfo());
  EXPECT_TRUE(TakeBoxes().empty());
}

TEST_F(ExtensionTest, ConfigureShowsTheSameBoxForAnyWindow) {
  const Box configuration = {
      "Tarnova DLL Configuration",
      std::string("\r\nDLL Version: 5.0.1\r\n\r\nFor support visit: ") + VendorWebAddress, "none"};
  const auto device = std::make_shared<Device>();
  const ComPtr<IHostUtility> utility = NewHostUtility(device);
  // No window, an arbitrary handle value and -1 all have to give the same box and S_OK, so the
  // result may not depend on the handle.
  for (const LONG window : {0L, 0x10002L, -1L}) {
    EXPECT_EQ(extension_->Configure(utility.get(), window), S_OK) << window;
    EXPECT_EQ(TakeBoxes(), std::vector<Box>{configuration}) << window;
  }
  // A null utility is accepted as well. The empty call list below shows that Configure did not use
  // the utility it was given before either.
  EXPECT_EQ(extension_->Configure(nullptr, 0), S_OK);
  EXPECT_EQ(TakeBoxes(), std::vector<Box>{configuration});
  EXPECT_TRUE(device->calls.empty());
}

// Without a run before it there is no sync log to write to: the box comes, then the failure.
TEST_F(ExtensionTest, GetErrorStringBeforeAnyRunShowsItsBoxAndFails) {
  TestBstr message("the host's text");
  // Keeps the string's address, not only its text: on failure the caller's BSTR must be neither
  // changed nor freed and allocated anew.
  const BSTR passed = message.get();
  EXPECT_EQ(extension_->GetErrorString(-5, message.out()), RunTimeError(52));
  const ErrorText error = TakeErrorInfo();
  EXPECT_EQ(error.source, "TarnovaDIDivi");
  EXPECT_EQ(error.description, "Bad file name or number");
  EXPECT_EQ(message.get(), passed);
  EXPECT_EQ(message.str(), "the host's text");
  EXPECT_EQ(TakeBoxes(),
            (std::vector<Box>{{"Data Synchronization Error",
                               "Encountered a problem during synchronization", "stop"}}));
}

// ---- _DIDiviTarnova through IDispatch

class DispatchTest : public ExtensionTest {
 protected:
  void SetUp() override {
    // The base has to run first, as it creates the extension_ that is queried on the next line.
    ExtensionTest::SetUp();
    dispatch_ = extension_.As<_DIDiviTarnova>();
    ASSERT_TRUE(dispatch_);
    // The running test's name picks the folder, so that tests do not meet each other's files.
    folder_ = FreshFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }

  // Looks up one name and returns its identifier. The HRESULT goes to last_status_, which the next
  // lookup overwrites, so check it before calling again; id starts as DISPID_UNKNOWN for a lookup
  // that does not set it.
  DISPID IdOf(IDispatch* dispatch, const std::string& name) {
    std::wstring wide = Wide(name);
    // GetIDsOfNames takes non-const strings, hence the local wide copy, which has to live until
    // the call returns.
    LPOLESTR names[] = {wide.data()};
    DISPID id = DISPID_UNKNOWN;
    last_status_ = dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    return id;
  }

  ComPtr<_DIDiviTarnova> dispatch_;
  std::string folder_;
  HRESULT last_status_ = S_OK;
};

TEST_F(DispatchTest, NamesGiveTheDispatchIdentifiers) {
  struct Case {
    const char* name;
    DISPID id;
  };
  // GETHEADER and getHeader share 0x60030013, since names are matched without regard to case.
  for (const Case& c : {Case{"LoadFieldsArray", 0x60030009}, Case{"getHeader", 0x60030013},
                        Case{"save_cdbs", 0x60030014}, Case{"GETHEADER", 0x60030013}}) {
    EXPECT_EQ(IdOf(dispatch_.get(), c.name), c.id) << c.name;
    EXPECT_EQ(last_status_, S_OK) << c.name;
  }
  // Each interface answers for its own methods only.
  IdOf(dispatch_.get(), "GetExtensionInfo");
  EXPECT_EQ(last_status_, DISP_E_UNKNOWNNAME);
  IdOf(extension_.get(), "getHeader");
  EXPECT_EQ(last_status_, DISP_E_UNKNOWNNAME);
}

TEST_F(DispatchTest, LoadFieldsArrayAndSaveCdbsByDispatchId) {
  DISPPARAMS none = {};
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(dispatch_->Invoke(0x60030009, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none,
                              &result, nullptr, nullptr),
            S_OK);
  // The method returns no value, so the result stays empty.
  EXPECT_EQ(V_VT(&result), VT_EMPTY);
  // Nothing is loaded outside a sync run, so there is nothing to write, and no failure.
  EXPECT_EQ(dispatch_->Invoke(0x60030014, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none,
                              nullptr, nullptr, nullptr),
            S_OK);
}

// getHeader(cdbFile, numRec, numFld, lastType), all by reference, called by name.
struct HeaderCall {
  TestBstr file;
  SHORT records;
  SHORT fields;
  TestBstr type;
  // The VARIANTs hold addresses of the members above, so the object must stay where it is until
  // Invoke has returned; a copy would still point into the original.
  VARIANT arguments[4];

  HeaderCall(const std::string& path, SHORT record_count, SHORT field_count,
             const std::string& type_code)
      : file(path), records(record_count), fields(field_count), type(type_code) {
    // Arguments go last to first.
    V_VT(&arguments[3]) = VT_BSTR | VT_BYREF;
    // With four arguments the first, cdbFile, sits at index 3 and the last, lastType, at index 0.
    V_BSTRREF(&arguments[3]) = file.out();
    V_VT(&arguments[2]) = VT_I2 | VT_BYREF;
    V_I2REF(&arguments[2]) = &records;
    V_VT(&arguments[1]) = VT_I2 | VT_BYREF;
    V_I2REF(&arguments[1]) = &fields;
    V_VT(&arguments[0]) = VT_BSTR | VT_BYREF;
    V_BSTRREF(&arguments[0]) = type.out();
  }
  // The result points to this object's array and owns nothing; the 4 counts the arguments and the
  // 0 says that none is named.
  DISPPARAMS Parameters() { return {arguments, nullptr, 4, 0}; }
};

TEST_F(DispatchTest, GetHeaderByNameBringsTheHeaderUpToDate) {
  // \x80 is a character of the ANSI code page that is not the same-numbered UTF-16 unit.
  const std::string path = folder_ + "header.cdb";
  WriteWhole(path,
             "#RECCNT: 9\r\n#NOTE: price in \x80\r\n#SYNCMODE: FULL\r\n#FLDCNT: 2\r\n"
             "#FLDNUM:1 TYPE:X SIZE:0\r\n1,0x0000,\"k\",\"\"\r\n");
  // Asks for 5 records and 3 fields where the file says 9 and 2, so both counts have to change in
  // the answer.
  HeaderCall call(path, 5, 3, "S");
  DISPPARAMS parameters = call.Parameters();
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO exception = {};
  ASSERT_EQ(dispatch_->Invoke(IdOf(dispatch_.get(), "getHeader"), IID_NULL, LOCALE_USER_DEFAULT,
                              DISPATCH_METHOD, &parameters, &result, &exception, nullptr),
            S_OK);
  ASSERT_EQ(V_VT(&result), VT_BSTR);
  // The counts become 5 and 3 and FULL becomes MERGE, while the note stays. Field 1 keeps its type
  // X; fields 2 and 3, not described in the file, are added with the S passed in. The data row is
  // left out and no line break follows the last line. Taking the length from the BSTR itself would
  // reveal anything extra at the end.
  EXPECT_EQ(std::wstring(V_BSTR(&result), SysStringLen(V_BSTR(&result))),
            Wide("#RECCNT: 5\r\n#NOTE: price in \x80\r\n#SYNCMODE: MERGE\r\n#FLDCNT: 3\r\n"
                 "#FLDNUM:1 TYPE:X SIZE:0\r\n#FLDNUM:2 TYPE:S SIZE:0\r\n#FLDNUM:3 TYPE:S SIZE:0"));
  // The caller owns the returned BSTR; clearing the VARIANT frees it.
  VariantClear(&result);
  // The arguments go by reference, so the method could change them; all four have to come back as
  // passed.
  EXPECT_EQ(call.file.str(), path);
  EXPECT_EQ(call.records, 5);
  EXPECT_EQ(call.fields, 3);
  EXPECT_EQ(call.type.str(), "S");
}

TEST_F(DispatchTest, GetHeaderOfAMissingFileFailsWithTheRunTimeError) {
  HeaderCall call(folder_ + "missing.cdb", 0, 28, "S");
  DISPPARAMS parameters = call.Parameters();
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO exception = {};
  // Invoke reports a method's own failure as DISP_E_EXCEPTION and puts the actual error into
  // EXCEPINFO, where scode holds run-time error 53.
  ASSERT_EQ(dispatch_->Invoke(0x60030013, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                              &parameters, &result, &exception, nullptr),
            DISP_E_EXCEPTION);
  EXPECT_EQ(exception.scode, RunTimeError(53));
  EXPECT_EQ(Narrow(exception.bstrSource), "TarnovaDIDivi");
  // Only the start is compared, as more text may follow the standard message.
  EXPECT_EQ(Narrow(exception.bstrDescription).rfind("File not found", 0), 0u)
      << Narrow(exception.bstrDescription);
  // The strings in EXCEPINFO belong to the caller after the call. SysFreeString accepts null, so a
  // string that was not filled in needs no check.
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
}

// The host's interface is dispatched from the host's own description, which the stand-in host
// has registered.
TEST_F(DispatchTest, GetExtensionInfoThroughIRimExtensionsDispatch) {
  const DISPID id = IdOf(extension_.get(), "GetExtensionInfo");
  ASSERT_EQ(last_status_, S_OK);
  std::wstring name = L"GetExtensionInfo";
  LPOLESTR names[] = {name.data()};
  DISPID host_id = DISPID_UNKNOWN;
  // Asks the host's type library directly, so the expected identifier does not come from the
  // add-in under test.
  ASSERT_EQ(HostTypeLibrary::Find(__uuidof(IRimExtension))->GetIDsOfNames(names, 1, &host_id),
            S_OK);
  EXPECT_EQ(id, host_id);

  TestBstr info("old");
  VARIANT argument;
  V_VT(&argument) = VT_BSTR | VT_BYREF;
  V_BSTRREF(&argument) = info.out();
  DISPPARAMS parameters = {&argument, nullptr, 1, 0};
  ASSERT_EQ(extension_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &parameters,
                               nullptr, nullptr, nullptr),
            S_OK);
  // The call through Invoke has to replace the old text with the same description as a direct
  // call.
  EXPECT_EQ(info.str(), ExpectedExtensionInfo());
}

}  // namespace
}  // namespace tarnova::wine
