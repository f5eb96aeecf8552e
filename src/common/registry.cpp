/*
 * Reads a registry value of varying type and size into a RegistryValue, and renders such a value
 * as text. ReadRegistryValue opens the key, queries once or twice, then converts the raw bytes
 * according to the reported type.
 */
#include "common/registry.h"

#include <algorithm>
#include <utility>

#include "platform/error.h"

namespace tarnova {
namespace {

// Values up to this many bytes need a single query.
constexpr uint32_t kFirstBufferSize = 1024;

// Closes the key on every way out, a failure included.
class OpenKey {
 public:
  OpenKey(System& system, RegistryKeyHandle key) : system_(system), key_(key) {}
  // A copy would close the same key a second time.
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  ~OpenKey() { system_.CloseRegistryKey(key_); }

 private:
  System& system_;
  RegistryKeyHandle key_;
};

[[noreturn]] void ThrowTooShort(const std::string& name) {
  throw Error(kInvalidProcedureCall, std::string(StandardDescription(kInvalidProcedureCall)) +
                                         " (registry value \"" + name +
                                         "\" is too short for its type)");
}

// The first `size - trailer` bytes as text. The reported size never reaches past the buffer
// when the second query does its job; when it does not, the text stops at the buffer's end.
std::string LeadingText(const std::vector<uint8_t>& buffer, uint32_t size, uint32_t trailer,
                        const std::string& name) {
  // Checked before the subtraction, which is unsigned and would wrap to a huge length.
  if (size < trailer) ThrowTooShort(name);
  const size_t length = std::min<size_t>(size - trailer, buffer.size());
  return std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length));
}

}  // namespace

RegistryValue ReadRegistryValue(System& system, uint32_t root, const std::string& subkey,
                                const std::string& name,
                                std::optional<RegistryValue> default_value) {
  RegistryKeyHandle key = 0;
  if (system.OpenRegistryKey(root, subkey, &key) != kRegistrySuccess) {
    return default_value ? std::move(*default_value) : RegistryValue();
  }
  // Declared only after a successful open, so a key that was not opened is never closed.
  const OpenKey closer(system, key);

  std::vector<uint8_t> buffer(kFirstBufferSize);
  uint32_t type = 0;
  uint32_t size = kFirstBufferSize;
  if (system.QueryRegistryValue(key, name, &type, buffer.data(), &size) == kRegistryMoreData) {
    // The failed query has put the needed byte count in `size`, so the second one gets a buffer
    // that fits.
    buffer.resize(size);
    system.QueryRegistryValue(key, name, &type, buffer.data(), &size);
  }

  switch (type) {
    case kRegSz:
    case kRegExpandSz:
      // The trailer is the closing NUL: "ab" is stored in 3 bytes and gives 2.
      return LeadingText(buffer, size, 1, name);
    case kRegMultiSz:
      // Two bytes go, the last string's NUL and the list's own; the NULs between strings stay.
      return LeadingText(buffer, size, 2, name);
    case kRegBinary:
      if (size == 0) ThrowTooShort(name);
      // Cuts the buffer to the value's length, or the result would carry the unused rest.
      buffer.resize(size);
      return buffer;
    case kRegDword:
      // The lowest byte comes first: 01 02 00 00 gives 513, and FF FF FF FF gives -1 after the
      // cast.
      return static_cast<int32_t>(
          static_cast<uint32_t>(buffer[0]) | static_cast<uint32_t>(buffer[1]) << 8 |
          static_cast<uint32_t>(buffer[2]) << 16 | static_cast<uint32_t>(buffer[3]) << 24);
    default:
      return std::string();
  }
}

std::string RegistryValueText(const RegistryValue& value) {
  struct Visitor {
    std::string operator()(std::monostate) const { return std::string(); }
    std::string operator()(const std::string& text) const { return text; }
    std::string operator()(int32_t number) const { return std::to_string(number); }
    std::string operator()(const std::vector<uint8_t>& bytes) const {
      // Built from the range, so NUL bytes inside the data do not end the text.
      return std::string(bytes.begin(), bytes.end());
    }
  };
  return std::visit(Visitor{}, value);
}

}  // namespace tarnova
