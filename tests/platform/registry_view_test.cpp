/*
 * Checks reading registry keys and values from a directory tree, where a key is a directory and a
 * value is a file whose extension gives its type. The fixture builds the tree, Open selects a key
 * below its root, and QueryValue returns type and raw bytes or an errno value.
 */
#include "platform/registry_view.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "tests/support/registry_view_fixture.h"

namespace {

const char kKey[] = "Software\\Vendor\\Product";

TEST(RegistryViewTest, ValueFilesCarryTheirType) {
  testsupport::RegistryViewFixture registry;
  // The length is given because the data begins with a zero byte, which would otherwise end the
  // string at once.
  registry.Binary(kKey, "B", std::string("\0\1", 2));
  registry.Dword(kKey, "D", 7);
  registry.String(kKey, "S", "text");
  platform::RegistryKey key;
  ASSERT_EQ(key.Open(registry.root(), "HKEY_LOCAL_MACHINE", kKey), 0);
  // A dword comes back as four bytes, lowest first: 7 is "\7\0\0\0".
  const struct {
    const char* name;
    uint32_t type;
    std::string data;
  } cases[] = {
      {"B", platform::kRegistryTypeBinary, std::string("\0\1", 2)},
      {"D", platform::kRegistryTypeDword, std::string("\7\0\0\0", 4)},
      {"S", platform::kRegistryTypeString, "text"},
  };
  for (const auto& c : cases) {
    platform::RegistryValue value;
    ASSERT_EQ(key.QueryValue(c.name, value), 0) << c.name;
    EXPECT_EQ(value.type, c.type);
    EXPECT_EQ(value.data, c.data);
  }
}

TEST(RegistryViewTest, AnswersWhyAKeyOrValueCannotBeRead) {
  testsupport::RegistryViewFixture registry;
  registry.String(kKey, "S", "text");
  // These are written directly to make values that are malformed: three bytes where a dword needs
  // four, and one byte more than the size limit.
  testsupport::WriteFile(registry.Key(kKey) + "/Short.dword", "abc");
  testsupport::WriteFile(registry.Key(kKey) + "/Huge.binary",
                         std::string(platform::kRegistryValueMaxBytes + 1, 'x'));
  std::filesystem::create_directories(registry.Key(kKey) + "/Dir.sz");
  platform::RegistryKey key;
  EXPECT_EQ(key.Open(registry.root(), "HKEY_LOCAL_MACHINE", "Software\\Missing"), ENOENT);
  // Names that could climb out of the root, or that use the host's own separator, are rejected as
  // invalid instead of being looked up.
  EXPECT_EQ(key.Open(registry.root(), "HKEY_LOCAL_MACHINE", "Software\\..\\.."), EINVAL);
  EXPECT_EQ(key.Open(registry.root(), "HKEY_LOCAL_MACHINE", "Software/Vendor"), EINVAL);
  EXPECT_EQ(key.Open(registry.root(), "..", ""), EINVAL);
  // S.sz exists, but as a value's file and not as a directory, so there is no such key.
  EXPECT_EQ(key.Open(registry.root(), "HKEY_LOCAL_MACHINE", std::string(kKey) + "\\S.sz"), ENOENT);
  ASSERT_EQ(key.Open(registry.root(), "HKEY_LOCAL_MACHINE", kKey), 0);
  platform::RegistryValue value;
  EXPECT_EQ(key.QueryValue("Missing", value), ENOENT);
  EXPECT_EQ(key.QueryValue("Short", value), EINVAL);
  EXPECT_EQ(key.QueryValue("Huge", value), EFBIG);
  EXPECT_EQ(key.QueryValue("Dir", value), EISDIR);
  EXPECT_EQ(key.QueryValue("../S", value), EINVAL);
  EXPECT_EQ(key.QueryValue("", value), EINVAL);
}

}  // namespace
