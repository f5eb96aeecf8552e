/*
 * Checks how raw registry bytes become a typed value and how that value becomes text. The reads go
 * through a fake registry, where a test stores a type and its bytes and compares the variant that
 * comes back. Three outcomes are kept apart: a key that cannot be opened gives the caller's
 * default, a missing value in an existing key gives an empty string, and data too short for its
 * type raises an error.
 */
#include "common/registry.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "support/fake_system.h"

namespace tarnova {
namespace {

using testing::FakeSystem;

constexpr const char* kKey = "Software\\Ostrowickware\\Tarnova";

// Copies by range, so NUL bytes inside the text are kept.
std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Without a default the caller gets an empty RegistryValue when the key cannot be opened, which is
// not the same as an empty string.
RegistryValue Read(FakeSystem& system, const std::string& name,
                   std::optional<RegistryValue> default_value = std::nullopt) {
  return ReadRegistryValue(system, kHkeyCurrentUser, kKey, name, std::move(default_value));
}

TEST(ReadRegistryValueTest, DefaultOnlyWhenTheKeyCannotBeOpened) {
  FakeSystem system;
  EXPECT_EQ(Read(system, "install_type", std::string("na")), RegistryValue(std::string("na")));
  EXPECT_EQ(Read(system, "install_type"), RegistryValue());
  EXPECT_EQ(ReadRegistryValue(system, 0x80000002u, kKey, "install_type", std::string("na")),
            RegistryValue(std::string("na")));

  // From here on the key exists but the value does not. The default "na" is no longer used, and
  // both calls give an empty string.
  system.AddRegistryKey(kKey);
  EXPECT_EQ(Read(system, "install_type", std::string("na")), RegistryValue(std::string()));
  EXPECT_EQ(Read(system, "install_type"), RegistryValue(std::string()));
}

TEST(ReadRegistryValueTest, EachTypeGivesItsVariant) {
  const std::string long_text(3000, 'x');
  const std::vector<uint8_t> long_bytes(2000, 0xAB);
  // The explicit lengths in the std::string constructors matter, since a plain literal would end
  // at its first NUL. Strings lose one terminating NUL and multi-strings two: the 6 bytes
  // "a\0bc\0\0" become the 4 bytes "a\0bc". Double words are read low byte first, so {0x34, 0x12}
  // gives 0x1234 with the absent high bytes taken as zero. An unknown type gives an empty string,
  // not the default.
  const struct {
    const char* what;
    uint32_t type;
    std::vector<uint8_t> stored;
    RegistryValue expected;
  } cases[] = {
      {"string", kRegSz, Bytes(std::string("BB\0", 3)), std::string("BB")},
      {"empty string", kRegSz, {0}, std::string()},
      {"unexpanded", kRegExpandSz, Bytes(std::string("%TEMP%\\x\0", 9)), std::string("%TEMP%\\x")},
      {"long string", kRegSz, Bytes(long_text + '\0'), long_text},
      {"dword 1", kRegDword, {1, 0, 0, 0}, int32_t{1}},
      {"dword signed", kRegDword, {0xFE, 0xFF, 0xFF, 0xFF}, int32_t{-2}},
      {"dword order", kRegDword, {0x78, 0x56, 0x34, 0x12}, int32_t{0x12345678}},
      {"short dword", kRegDword, {0x34, 0x12}, int32_t{0x1234}},
      {"binary", kRegBinary, {1, 0, 2}, std::vector<uint8_t>{1, 0, 2}},
      {"long binary", kRegBinary, long_bytes, long_bytes},
      {"multi", kRegMultiSz, Bytes(std::string("a\0bc\0\0", 6)), std::string("a\0bc", 4)},
      {"empty multi", kRegMultiSz, {0, 0}, std::string()},
      {"other type", 11, {1, 2, 3, 4, 5, 6, 7, 8}, std::string()},
  };
  for (const auto& c : cases) {
    FakeSystem system;
    system.SetRegistryValue(kKey, "value", c.type, c.stored);
    EXPECT_EQ(Read(system, "value", std::string("default")), c.expected) << c.what;
  }
}

// A string needs at least its one terminator, a multi-string two bytes, and binary data at least
// one byte. A single NUL is therefore a valid empty string but too short for a multi-string.
TEST(ReadRegistryValueTest, ValuesTooShortForTheirTypeFail) {
  const struct {
    uint32_t type;
    std::vector<uint8_t> stored;
  } cases[] = {
      {kRegSz, {}}, {kRegExpandSz, {}}, {kRegMultiSz, {}}, {kRegMultiSz, {0}}, {kRegBinary, {}},
  };
  for (const auto& c : cases) {
    FakeSystem system;
    system.SetRegistryValue(kKey, "data_path", c.type, c.stored);
    const std::optional<Error> error =
        testing::CaughtError([&] { Read(system, "data_path", std::string()); });
    ASSERT_TRUE(error) << "type " << c.type << " of " << c.stored.size() << " bytes was read";
    EXPECT_EQ(error->number(), kInvalidProcedureCall);
    // The description has to name the value, so that a report shows which setting could not be
    // read.
    EXPECT_NE(error->description().find("data_path"), std::string::npos) << error->description();
  }
}

// Binary data is taken byte for byte as characters, and an empty variant gives empty text.
TEST(RegistryValueTextTest, EachVariantAsText) {
  const struct {
    RegistryValue value;
    std::string text;
  } cases[] = {
      {RegistryValue(), ""},
      {std::string("C:\\Data\\"), "C:\\Data\\"},
      {int32_t{-7}, "-7"},
      {std::vector<uint8_t>{'B', 'B'}, "BB"},
  };
  for (const auto& c : cases) EXPECT_EQ(RegistryValueText(c.value), c.text);
}

}  // namespace
}  // namespace tarnova
