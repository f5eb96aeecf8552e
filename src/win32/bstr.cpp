/*
 * Converts text between wide BSTRs and ANSI bytes in two steps: a first call without a buffer
 * measures the result, and a second fills a buffer of exactly that size.
 */
#include "win32/bstr.h"

#include <new>

#include "platform/error.h"

namespace tarnova::win32 {

std::string FromBstr(const BSTR text) {
  const UINT length = SysStringLen(text);
  // WideCharToMultiByte fails on a zero length, so empty text must return before it.
  if (length == 0) return {};
  const int wide_length = ToInt32(length);
  const int size = WideCharToMultiByte(CP_ACP, 0, text, wide_length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) throw Error(kInvalidProcedureCall, "The text cannot be converted");
  std::string result(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, wide_length, result.data(), size, nullptr, nullptr);
  return result;
}

Bstr::Bstr(std::string_view text) {
  const int length = ToInt32(static_cast<int64_t>(text.size()));
  const int size =
      length == 0 ? 0 : MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
  if (length != 0 && size <= 0) throw Error(kInvalidProcedureCall, "The text cannot be converted");
  // Empty text still gets a real zero-length BSTR, not null.
  text_ = SysAllocStringLen(nullptr, static_cast<UINT>(size));
  if (text_ == nullptr) throw std::bad_alloc();
  if (size > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), length, text_, size);
}

}  // namespace tarnova::win32
