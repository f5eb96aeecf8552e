// The .reg reader on any bytes. A file it refuses must be refused with a message that names the
// file and the line; from a file it accepts, the add-in's registry values are read as a sync run
// reads them, whatever their types and sizes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/registry.h"
#include "platform/error.h"
#include "posix/posix_system.h"
#include "posix/reg_file.h"

namespace tarnova {
namespace {

[[noreturn]] void Finding(const std::string& what) {
  std::fprintf(stderr, "FINDING: %s\n", what.c_str());
  std::abort();
}

constexpr std::string_view kFileName = "input.reg";

// "input.reg:LINE: what", LINE a number from 1.
bool NamesFileAndLine(std::string_view message) {
  if (!message.starts_with(kFileName) || message.size() <= kFileName.size() + 1 ||
      message[kFileName.size()] != ':') {
    return false;
  }
  message.remove_prefix(kFileName.size() + 1);
  const size_t colon = message.find(':');
  if (colon == 0 || colon == message.npos || message[0] == '0') return false;
  for (char c : message.substr(0, colon)) {
    if (c < '0' || c > '9') return false;
  }
  return message.substr(colon).starts_with(": ") && message.size() > colon + 2;
}

void Check(std::string_view content) {
  PosixSystemOptions options;
  try {
    options.registry = RegFile::Parse(content, std::string(kFileName));
  } catch (const RegFileError& refused) {
    if (!NamesFileAndLine(refused.what()))
      Finding(std::string("unclear refusal: ") + refused.what());
    return;
  }
  const std::unique_ptr<System> system_owner = NewPosixSystem(std::move(options));
  System& system = *system_owner;
  for (const char* name : {"data_path", "install_type", ""}) {
    try {
      RegistryValueText(ReadRegistryValue(system, kHkeyCurrentUser,
                                          "Software\\Ostrowickware\\Tarnova", name,
                                          RegistryValue(std::string("na"))));
    } catch (const Error& failure) {
      // A value too short for its type is a run-time failure of the run, not a crash.
      if (failure.number() != kInvalidProcedureCall) Finding(failure.description());
    }
  }
}

}  // namespace
}  // namespace tarnova

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarnova::Check(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
