// The registry calls' contract that every System keeps, as the add-in's reader relies on it:
// checked by one function, which the tests of the fake, the POSIX and the Windows System call
// on a registry they filled each in their own way. Header-only, so the Wine tests take it too.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/system.h"

namespace tarnova {

// `system`'s registry holds under HKEY_CURRENT_USER\`subkey` the string value "name" = "abc"
// and no value "missing", and no key `subkey`\absent. Key and value names are found whatever
// their case.
inline void ExpectRegistryContract(System& system, const std::string& subkey) {
  std::string other_case = subkey;
  for (char& c : other_case) {
    c = static_cast<char>(std::isupper(static_cast<unsigned char>(c))
                              ? std::tolower(static_cast<unsigned char>(c))
                              : std::toupper(static_cast<unsigned char>(c)));
  }
  const RegistryRead no_key = system.ReadRegistry(kHkeyCurrentUser, subkey + "\\absent", "name");
  EXPECT_FALSE(no_key.key_opened);
  EXPECT_EQ(no_key.status, kRegistryFileNotFound);

  // The terminator is part of a string's bytes.
  const RegistryRead read = system.ReadRegistry(kHkeyCurrentUser, other_case, "NAME");
  EXPECT_TRUE(read.key_opened);
  EXPECT_EQ(read.status, kRegistrySuccess);
  EXPECT_EQ(read.type, kRegSz);
  EXPECT_EQ(read.bytes, (std::vector<uint8_t>{'a', 'b', 'c', 0}));

  const RegistryRead missing = system.ReadRegistry(kHkeyCurrentUser, subkey, "missing");
  EXPECT_TRUE(missing.key_opened);
  EXPECT_EQ(missing.status, kRegistryFileNotFound);
  EXPECT_EQ(missing.type, 0u);
  EXPECT_TRUE(missing.bytes.empty());
}

}  // namespace tarnova
