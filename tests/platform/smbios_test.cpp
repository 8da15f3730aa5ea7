/*
 * Checks that the table read from a directory is an 8-byte header followed by the structures from
 * the DMI file. The version in the header comes from the entry point file, which may be absent or
 * unrecognised.
 */
#include "platform/smbios.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "tests/support/temp_dir.h"

namespace {

// Only the anchors and the version bytes are filled in; 2, 8 and 0x28 reappear as header bytes 1
// to 3.
std::string EntryPoint2() {
  std::string e(31, '\0');
  e.replace(0, 4, "_SM_");
  e[6] = 2, e[7] = 8, e[30] = 0x28;
  e.replace(16, 5, "_DMI_");
  return e;
}

std::string EntryPoint3() {
  std::string e(24, '\0');
  e.replace(0, 5, "_SM3_");
  e[7] = 3, e[8] = 4, e[9] = 1;
  return e;
}

TEST(SmbiosTest, AssemblesTheHeaderAndTheStructureTable) {
  const std::string structures("\x7f\x04\x00\x00\x00\x00", 6);
  // The last four header bytes hold the structures' length, lowest byte first: 6 here. Without a
  // usable entry point the version bytes stay zero and the read still succeeds.
  const struct {
    std::string entryPoint;
    bool written;
    std::string header;
  } cases[] = {
      {EntryPoint2(), true, std::string("\0\x02\x08\x28\x06\0\0\0", 8)},
      {EntryPoint3(), true, std::string("\0\x03\x04\x01\x06\0\0\0", 8)},
      {"garbage", true, std::string("\0\0\0\0\x06\0\0\0", 8)},
      {"", false, std::string("\0\0\0\0\x06\0\0\0", 8)},
  };
  for (const auto& c : cases) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir.File("DMI"), structures);
    if (c.written) testsupport::WriteFile(dir.File("smbios_entry_point"), c.entryPoint);
    std::string table;
    ASSERT_EQ(platform::ReadSmbiosTable(dir.path(), table), 0);
    EXPECT_EQ(table, c.header + structures);
  }
}

TEST(SmbiosTest, MissingTableIsNotFound) {
  testsupport::TempDir dir;
  std::string table = "kept";
  EXPECT_EQ(platform::ReadSmbiosTable(dir.path(), table), ENOENT);
  EXPECT_EQ(platform::ReadSmbiosTable(dir.File("absent"), table), ENOENT);
}

}  // namespace
