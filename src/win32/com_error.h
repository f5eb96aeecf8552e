// Failures across the COM boundary, both ways, as a Basic-built server and client see them:
// our run-time errors go out as 0x800A0000 plus the number, a host's failure goes out as its
// own status, and IErrorInfo carries the description and the source.
#pragma once

#include "win32/windows_api.h"

#include <oaidl.h>

#include <exception>
#include <new>

#include "platform/error.h"

namespace tarnova::win32 {

// The status a failure is returned as.
HRESULT ToHresult(const Error& failure);

// Sets the thread's error information for a failure of a method of `iid`.
void SetErrorInfoFor(REFIID iid, const Error& failure);

// A failed call on a host object through interface `iid`: its status as the number, with the
// object's own description and source when it gives them (else the system's text for the
// status, and `interface_name`).
Error HostFailure(HRESULT status, IUnknown* object, REFIID iid, const char* interface_name);

// Runs `body` for a method of interface `iid` and turns any failure into the status and the
// error information the caller expects. No exception leaves it.
template <class Body>
HRESULT ReturnStatus(REFIID iid, Body&& body) noexcept {
  SetErrorInfo(0, nullptr);
  try {
    try {
      body();
      return S_OK;
    } catch (const Error& failure) {
      SetErrorInfoFor(iid, failure);
      return ToHresult(failure);
    } catch (const std::bad_alloc&) {
      const Error failure(kOutOfMemory);
      SetErrorInfoFor(iid, failure);
      return ToHresult(failure);
    } catch (const std::exception& unexpected) {
      const Error failure(kInternalError, unexpected.what());
      SetErrorInfoFor(iid, failure);
      return ToHresult(failure);
    }
  } catch (...) {
    // Reporting the failure failed as well (no memory left for its texts).
    return E_OUTOFMEMORY;
  }
}

}  // namespace tarnova::win32
