// The POSIX System with no settings, for tests of tarnova-host that read real files as the
// program does (only for tests that link the POSIX System).
#pragma once

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "posix/posix_system.h"

namespace tarnova {

inline System& HostFiles() {
  static const std::unique_ptr<System> files = NewPosixSystem(PosixSystemOptions{});
  return *files;
}

// The fixture IPD file `name` (tests/fixtures/ipd).
inline std::string IpdFixture(const std::string& name) {
  return std::string(TARNOVA_FIXTURES) + "/ipd/" + name;
}

// The bytes of the file at `path`, empty when there is none.
inline std::string BytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace tarnova
