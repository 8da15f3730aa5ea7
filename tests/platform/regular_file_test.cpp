#include "platform/regular_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "platform/machine_account.h"
#include "platform/registry_view.h"
#include "platform/smbios.h"
#include "tests/support/registry_view_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::TempDir;

TEST(RegularFile, ReadsRegularFilesWholeAndRefusesEverythingElseWithoutWaiting) {
  TempDir dir;
  testsupport::WriteFile(dir.File("file"), "content");
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink(dir.File("file").c_str(), dir.File("link").c_str()), 0);
  const struct {
    std::string path;
    platform::Links links;
    int expected;
  } cases[] = {
      {dir.File("file"), platform::Links::Follow, 0},
      {dir.File("link"), platform::Links::Follow, 0},      // named by others: followed
      {dir.File("link"), platform::Links::Refuse, ELOOP},  // a walked entry: taken as itself
      {dir.File("fifo"), platform::Links::Follow, EINVAL}, // no writer, and no wait for one
      {"/dev/zero", platform::Links::Follow, EINVAL},      // endless
      {dir.path(), platform::Links::Follow, EISDIR},
      {dir.File("missing"), platform::Links::Follow, ENOENT},
  };
  for (const auto& c : cases) {
    std::string data;
    EXPECT_EQ(platform::ReadRegularFile(c.path, 1024, data, c.links), c.expected) << c.path;
    if (c.expected == 0) {
      EXPECT_EQ(data, "content") << c.path;
    }
  }
  std::string data;
  EXPECT_EQ(platform::ReadRegularFile(dir.File("file"), 7, data), 0);
  EXPECT_EQ(platform::ReadRegularFile(dir.File("file"), 6, data), EFBIG);
}

// Each reader of a file that the module does not own answers at once when a FIFO stands in for
// it (a blocking open would wait for ever for a writer).
TEST(RegularFile, AFifoInPlaceOfAnOutsideFileFailsAtOnce) {
  TempDir dir;
  testsupport::RegistryViewFixture registry;
  registry.String("Key", "Value", "text");
  const std::string valueFile = registry.Key("Key") + "/Value.sz";
  ASSERT_EQ(unlink(valueFile.c_str()), 0);
  ASSERT_EQ(mkfifo(valueFile.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(dir.File("machine-id").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(dir.File("DMI").c_str(), 0600), 0);

  platform::RegistryKey key;
  ASSERT_EQ(key.Open(registry.root(), "HKEY_LOCAL_MACHINE", "Key"), 0);
  platform::RegistryValue value;
  EXPECT_EQ(key.QueryValue("Value", value), EINVAL);
  platform::MachineAccountId id{};
  EXPECT_EQ(platform::GetMachineAccountId({dir.File("machine-id")}, id), EINVAL);
  std::string table;
  EXPECT_EQ(platform::ReadSmbiosTable(dir.path(), table), EINVAL);
}

}  // namespace
