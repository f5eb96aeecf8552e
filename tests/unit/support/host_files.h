// The POSIX System with no settings, for tests of tarnova-host that read real files as the
// program does (only for tests that link the POSIX System).
#pragma once

#include <memory>

#include "posix/posix_system.h"

namespace tarnova {

inline System& HostFiles() {
  static const std::unique_ptr<System> files = NewPosixSystem(PosixSystemOptions{});
  return *files;
}

}  // namespace tarnova
