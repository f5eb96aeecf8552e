// Texts at the COM boundary: BSTRs are wide, the core's texts are bytes in the system's ANSI
// code page. This is the only place that converts.
#pragma once

#include "win32/windows_api.h"

#include <oleauto.h>

#include <string>
#include <string_view>
#include <utility>

namespace tarnova::win32 {

// The text in the ANSI code page; a null BSTR is the empty text. Embedded NULs are kept.
std::string FromBstr(const BSTR text);

// An owned BSTR, freed on destruction.
class Bstr {
 public:
  Bstr() = default;
  // Converts from the ANSI code page; throws std::bad_alloc when out of memory.
  explicit Bstr(std::string_view text);
  // Takes over a string the caller owns (may be null).
  static Bstr Adopt(BSTR text) {
    Bstr owned;
    owned.text_ = text;
    return owned;
  }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  Bstr(Bstr&& other) noexcept : text_(std::exchange(other.text_, nullptr)) {}
  ~Bstr() { SysFreeString(text_); }

  BSTR get() const { return text_; }
  // Hands the string to the caller, who frees it.
  BSTR Release() { return std::exchange(text_, nullptr); }

 private:
  BSTR text_ = nullptr;
};

}  // namespace tarnova::win32
