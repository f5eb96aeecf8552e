// Reading one registry value as a variant, with a default for a key that cannot be opened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/system.h"

namespace tarnova {

// Empty, text, 32-bit signed integer, or bytes.
using RegistryValue = std::variant<std::monostate, std::string, int32_t, std::vector<uint8_t>>;

// REG_SZ and REG_EXPAND_SZ give text (terminator dropped, nothing expanded), REG_BINARY bytes,
// REG_DWORD an integer, REG_MULTI_SZ text with its inner NULs (final pair dropped); any other
// type, a missing value included, gives the empty text. `default_value` (else the empty
// variant) comes back only when the key cannot be opened. A string of 0 bytes, a multi-string
// of fewer than 2 bytes or a binary value of 0 bytes throws Error(5).
RegistryValue ReadRegistryValue(System& system, uint32_t root, const std::string& subkey,
                                const std::string& name,
                                std::optional<RegistryValue> default_value = std::nullopt);

// The value as text: text as it is, an integer in decimal, bytes as they are, empty as "".
std::string RegistryValueText(const RegistryValue& value);

}  // namespace tarnova
