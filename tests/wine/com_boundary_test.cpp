// The COM boundary on its own: texts between BSTRs and the ANSI code page, and failures
// between run-time errors and HRESULTs with their error information.

#include <gtest/gtest.h>

#include <string>

#include "win32/bstr.h"
#include "win32/com_error.h"
#include "wine_support.h"

namespace tarnova::wine {
namespace {

using win32::Bstr;
using win32::FromBstr;
using win32::ReturnStatus;
using win32::ToHresult;

TEST(ComBoundary, TextsConvertWithTheAnsiCodePage) {
  // \x80 differs between the ANSI code page and UTF-16, so a byte-for-unit copy would show.
  for (const std::string& text : {std::string(), std::string("plain"), std::string("\x80 and \xE9"),
                                  std::string("inner\0zero", 10)}) {
    const Bstr wide(text);
    EXPECT_EQ(std::wstring(wide.get(), SysStringLen(wide.get())), Wide(text));
    EXPECT_EQ(FromBstr(wide.get()), text);
  }
  EXPECT_EQ(FromBstr(nullptr), "");
}

TEST(ComBoundary, FailuresReturnAsABasicServerReturnsThem) {
  struct Case {
    const char* name;
    Error failure;
    HRESULT status;
  };
  const Case cases[] = {
      {"our own run-time error", Error(kBadFileNameOrNumber), static_cast<HRESULT>(0x800A0034)},
      {"overflow", Error(kOverflow), static_cast<HRESULT>(0x800A0006)},
      {"a host failure keeps its status",
       Error(static_cast<int32_t>(0x80040A01), "refused", "StandIn"),
       static_cast<HRESULT>(0x80040A01)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToHresult(c.failure), c.status) << c.name;
    EXPECT_EQ(ReturnStatus(IID_IDispatch, [&] { throw c.failure; }), c.status) << c.name;
    const ErrorText error = TakeErrorInfo();
    EXPECT_EQ(error.description, c.failure.description()) << c.name;
    EXPECT_EQ(error.source, c.failure.source()) << c.name;
  }

  EXPECT_EQ(ReturnStatus(IID_IDispatch, [] { throw std::bad_alloc(); }),
            static_cast<HRESULT>(0x800A0007));
  EXPECT_EQ(TakeErrorInfo().description, "Out of memory");
  EXPECT_EQ(ReturnStatus(IID_IDispatch, [] { throw std::runtime_error("unexpected"); }),
            static_cast<HRESULT>(0x800A0033));
  EXPECT_EQ(TakeErrorInfo().description, "unexpected");

  // Success leaves no stale error information behind.
  ReturnStatus(IID_IDispatch, [] { throw Error(kOverflow); });
  EXPECT_EQ(ReturnStatus(IID_IDispatch, [] {}), S_OK);
  EXPECT_EQ(TakeErrorInfo().description, "");
}

}  // namespace
}  // namespace tarnova::wine
