// The host's COM objects as the core's Desktop API surface (platform/desktop_api.h). Each
// adapter asks its object for the host interface by IID and calls the methods through their
// vtable slots; a failing status throws the host's failure (com_error.h).
#pragma once

#include "win32/windows_api.h"

#include <unknwn.h>

#include <memory>

#include "platform/desktop_api.h"

namespace tarnova::win32 {

// The first argument of Process or Configure: null for a null pointer; a HostUtility when the
// object offers the host utility interface; otherwise an object that offers nothing we use.
std::shared_ptr<HostObject> WrapUtility(IUnknown* object);

// The second argument of Process, the same way for the device access interface.
std::shared_ptr<HostObject> WrapDeviceAccess(IUnknown* object);

}  // namespace tarnova::win32
