/*
 * Turns the raw bytes of one registry value into a typed variant, and that variant into text.
 * ReadRegistryValue settles the failures first, then decodes by the stored type, so
 * RegistryValueText can take its result without knowing how the value was stored.
 */
#include "common/registry.h"

#include <algorithm>
#include <utility>

#include "platform/error.h"

namespace tarnova {
namespace {

[[noreturn]] void ThrowTooShort(const std::string& name) {
  throw Error(kInvalidProcedureCall, std::string(StandardDescription(kInvalidProcedureCall)) +
                                         " (registry value \"" + name +
                                         "\" is too short for its type)");
}

// The bytes but the last `trailer` as text.
std::string LeadingText(const std::vector<uint8_t>& bytes, size_t trailer,
                        const std::string& name) {
  // Without this test the end iterator below would move back past the start of the bytes.
  if (bytes.size() < trailer) ThrowTooShort(name);
  return std::string(bytes.begin(), bytes.end() - static_cast<std::ptrdiff_t>(trailer));
}

}  // namespace

RegistryValue ReadRegistryValue(System& system, uint32_t root, const std::string& subkey,
                                const std::string& name,
                                std::optional<RegistryValue> default_value) {
  RegistryRead read = system.ReadRegistry(root, subkey, name);
  if (!read.key_opened) return default_value ? std::move(*default_value) : RegistryValue();
  // The key opened but the value could not be read: the result is empty text, and the caller's
  // default is not used.
  if (read.status != kRegistrySuccess) return std::string();

  switch (read.type) {
    case kRegSz:
    case kRegExpandSz:
      return LeadingText(read.bytes, 1, name);
    case kRegMultiSz:
      return LeadingText(read.bytes, 2, name);
    case kRegBinary:
      if (read.bytes.empty()) ThrowTooShort(name);
      return std::move(read.bytes);
    case kRegDword: {
      // A value shorter than its type reads as if the missing bytes were 0.
      read.bytes.resize(std::max<size_t>(read.bytes.size(), 4));
      const std::vector<uint8_t>& b = read.bytes;
      // The lowest byte comes first: 2C 01, padded to 2C 01 00 00, gives 300, and FF FF FF FF
      // gives -1. Widening to unsigned before the shift keeps a high top byte from overflowing a
      // signed int.
      return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                  static_cast<uint32_t>(b[2]) << 16 |
                                  static_cast<uint32_t>(b[3]) << 24);
    }
    default:
      return std::string();
  }
}

std::string RegistryValueText(const RegistryValue& value) {
  // Each alternative of the variant needs an overload, or std::visit does not compile.
  struct Visitor {
    std::string operator()(std::monostate) const { return std::string(); }
    std::string operator()(const std::string& text) const { return text; }
    std::string operator()(int32_t number) const { return std::to_string(number); }
    std::string operator()(const std::vector<uint8_t>& bytes) const {
      return std::string(bytes.begin(), bytes.end());
    }
  };
  return std::visit(Visitor{}, value);
}

}  // namespace tarnova
