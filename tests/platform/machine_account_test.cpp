/*
 * Checks how a 16-byte account identifier is derived from a machine-id file, and which error comes
 * back when none can be. The derivation tests write candidate files into a temporary directory and
 * pass their paths in order of preference, so the machine's own id plays no part.
 */
#include "platform/machine_account.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "tests/support/temp_dir.h"

namespace {

// Writes the high half of each byte first, so 0x15 becomes "15" and 16 bytes give 32 digits.
std::string Hex(const platform::MachineAccountId& id) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : id) text += {kDigits[b >> 4], kDigits[b & 15]};
  return text;
}

// HMAC-SHA256 keyed with the id's 16 bytes over "tessalink-feedback", first 16 bytes, computed
// independently with the openssl command.
const char kMachineId[] = "0123456789abcdef0123456789abcdef";
const char kAccountId[] = "1532746a81f3f6eccef3f5720fb2489b";

TEST(MachineAccountTest, DerivesTheIdentifierFromTheMachineId) {
  // One id with a newline, without one and in upper case: all must give the same result, so
  // neither spelling difference may reach the hash.
  for (const std::string& content : {std::string(kMachineId) + "\n", std::string(kMachineId),
                                    std::string("0123456789ABCDEF0123456789ABCDEF\n")}) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir.File("machine-id"), content);
    platform::MachineAccountId id{};
    ASSERT_EQ(platform::GetMachineAccountId({dir.File("machine-id")}, id), 0) << content;
    EXPECT_EQ(Hex(id), kAccountId);
  }
}

TEST(MachineAccountTest, FallsBackToTheNextFileWithAValidId) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.File("empty"), "");  // an image not yet booted
  testsupport::WriteFile(dir.File("second"), std::string(kMachineId) + "\n");
  platform::MachineAccountId id{};
  // Neither an absent file nor an empty one ends the search; the third path supplies the id.
  ASSERT_EQ(platform::GetMachineAccountId({dir.File("missing"), dir.File("empty"), dir.File("second")}, id), 0);
  EXPECT_EQ(Hex(id), kAccountId);
}

TEST(MachineAccountTest, TellsMissingFromInvalid) {
  testsupport::TempDir dir;
  platform::MachineAccountId id{};
  EXPECT_EQ(platform::GetMachineAccountId({dir.File("missing")}, id), ENOENT);
  EXPECT_EQ(platform::GetMachineAccountId({}, id), ENOENT);
  // Empty, not hex, 32 characters ending in "g", 33 digits, and 16 digits. The file exists each
  // time, hence EINVAL and not ENOENT.
  for (const std::string bad : {"", "uninitialized\n", "0123456789abcdef0123456789abcdeg",
                                "0123456789abcdef0123456789abcdef0", "0123456789abcdef\n"}) {
    testsupport::WriteFile(dir.File("bad"), bad);
    EXPECT_EQ(platform::GetMachineAccountId({dir.File("bad")}, id), EINVAL) << bad;
  }
}

TEST(MachineAccountTest, ConfiguredFileReplacesTheStandardPlaces) {
  EXPECT_EQ(platform::MachineIdFiles("/x/id"), std::vector<std::string>{"/x/id"});
  EXPECT_EQ(platform::MachineIdFiles(""),
            (std::vector<std::string>{"/etc/machine-id", "/var/lib/dbus/machine-id"}));
}

}  // namespace
