// The registry calls' contract that every System keeps, as the add-in's reader relies on it:
// checked by one function, which the tests of the fake, the POSIX and the Windows System call
// on a registry they filled each in their own way. Header-only, so the Wine tests take it too.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>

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
  RegistryKeyHandle key = 0;
  EXPECT_EQ(system.OpenRegistryKey(kHkeyCurrentUser, subkey + "\\absent", &key),
            kRegistryFileNotFound);
  ASSERT_EQ(system.OpenRegistryKey(kHkeyCurrentUser, other_case, &key), kRegistrySuccess);

  // Too small a buffer: the type and the size it needs, terminator included.
  uint8_t buffer[8] = {};
  uint32_t type = 0;
  uint32_t size = 2;
  EXPECT_EQ(system.QueryRegistryValue(key, "NAME", &type, buffer, &size), kRegistryMoreData);
  EXPECT_EQ(type, kRegSz);
  EXPECT_EQ(size, 4u);

  size = sizeof buffer;
  ASSERT_EQ(system.QueryRegistryValue(key, "name", &type, buffer, &size), kRegistrySuccess);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), std::string("abc\0", 4));

  // A missing value leaves the type as it was.
  type = 77;
  size = sizeof buffer;
  EXPECT_EQ(system.QueryRegistryValue(key, "missing", &type, buffer, &size), kRegistryFileNotFound);
  EXPECT_EQ(type, 77u);
  system.CloseRegistryKey(key);
}

}  // namespace tarnova
