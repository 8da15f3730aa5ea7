// The agent's machine identifier, UDID and digest routine.
#include <gtest/gtest.h>

#include <string>

#include "farcall/farcallagent/farcall_agent.h"
#include "hostservices/applog.h"
#include "tests/support/registry_view_fixture.h"
#include "tests/support/sha1_vectors.h"
#include "tests/support/temp_dir.h"

namespace {

// 32 hexadecimal digits and a newline, the usual form of a Linux machine-id file.
const char kMachineId[] = "0123456789abcdef0123456789abcdef\n";
const char kPlatformUid[] = "1532746a81f3f6eccef3f5720fb2489b";  // see the platform tests

// Points the agent at a temporary data directory and machine-id file. dir_ must stay declared
// before the two environment members: members are initialised in declaration order, and both take
// their paths from it.
class MachineIdsTest : public ::testing::Test {
 protected:
  MachineIdsTest()
      : dataEnv_("TL_PROGRAMDATA", dir_.path()),
        machineIdEnv_("TL_MACHINE_ID_FILE", dir_.File("machine-id")) {
    testsupport::WriteFile(dir_.File("machine-id"), kMachineId);
  }
  testsupport::TempDir dir_;
  testsupport::ScopedEnv dataEnv_;
  testsupport::ScopedEnv machineIdEnv_;
  testsupport::RegistryViewFixture registry_;
  tl::ScopedLogCapture log_;
};

TEST(Sha1HashTest, StandardDigestAsLowerCaseHex) {
  std::vector<testsupport::Sha1Vector> cases = testsupport::Sha1Vectors();
  cases.push_back({"DefaultMachineID", "a29d7ba62ff9e1dafe055e7c35f002cfac5f9afb"});
  for (const auto& c : cases) {
    // Starts with old text so that a digest appended to it, or never written, is noticed.
    std::string digest = "old";
    ASSERT_TRUE(CFarcallAgent::SHA1Hash(c.input, digest));
    EXPECT_EQ(digest, c.hex) << c.input.substr(0, 20);
  }
}

TEST_F(MachineIdsTest, PlatformUidAndMachineIdFromTheMachineAccount) {
  uint32_t status = 1;
  CFarcallAgent agent(status, nullptr);
  std::string uid = "old";
  ASSERT_TRUE(agent.GetPlatformUID(uid));
  EXPECT_EQ(uid, kPlatformUid);
  std::string machineId, expected;
  ASSERT_TRUE(agent.GetMachineID(machineId));
  // The machine identifier is the SHA-1 of the platform UID's 32-character text, not of the bytes
  // those digits stand for.
  ASSERT_TRUE(CFarcallAgent::SHA1Hash(kPlatformUid, expected));
  EXPECT_EQ(machineId, expected);
}

// The two failures treat the caller's string differently: GetPlatformUID empties it when the file
// holds no valid identifier, whereas GetMachineID leaves it as it was when the file is missing.
TEST_F(MachineIdsTest, PlatformUidFailuresAreLogged) {
  uint32_t status = 1;
  CFarcallAgent agent(status, nullptr);
  testsupport::WriteFile(dir_.File("machine-id"), "not an id\n");
  std::string uid = "old";
  EXPECT_FALSE(agent.GetPlatformUID(uid));
  EXPECT_EQ(uid, "");
  EXPECT_TRUE(log_.sink().Contains('E', "GetPlatformUID: sid is NOT valid"));

  std::remove(dir_.File("machine-id").c_str());
  std::string machineId = "old";
  EXPECT_FALSE(agent.GetMachineID(machineId));
  EXPECT_EQ(machineId, "old");
  bool lookupLogged = false;
  for (const tl::LogRecord& r : log_.sink().Records()) {
    // The record names GetPlatformUID although the test called GetMachineID, which shows that the
    // second obtains its input through the first.
    lookupLogged |= r.importance == 'E' && r.hasCode && r.operation == "LookupAccountName" &&
                    r.function == "CFarcallAgent::GetPlatformUID";
  }
  EXPECT_TRUE(lookupLogged);
}

TEST_F(MachineIdsTest, UdidIsTheDeviceIdentifierInUtf8) {
  registry_.Binary("Software\\Orvane\\Orvane Tessalink Client\\DeviceDetails", "Sid", "S");
  uint32_t status = 1;
  CFarcallAgent agent(status, nullptr);
  std::string udid = "old";
  ASSERT_TRUE(agent.GetUDID(udid));
  ASSERT_EQ(udid.size(), 40u);
  // No character outside the set means the identifier is entirely lower-case hexadecimal. The test
  // fixes its form and that a second call repeats it, not its value.
  EXPECT_EQ(udid.find_first_not_of("0123456789abcdef"), std::string::npos);
  std::string again;
  ASSERT_TRUE(agent.GetUDID(again));
  EXPECT_EQ(again, udid);
}

}  // namespace
