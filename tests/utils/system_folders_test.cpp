#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "farcall/tl_utils.h"
#include "platform/text_conversion.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace TLRuntime::Utils;

TEST(SystemFoldersTest, WindowsDirectoryIsItsFallback) {
  EXPECT_EQ(GetWindowsDirectoryPath(), L"c:\\windows");
}

// Only the directory directly holding the last path component counts. A path that ends in SysWOW64
// itself therefore fails, as does a program one level further down.
TEST(SystemFoldersTest, SysWow64DirectoryIgnoringCase) {
  const struct {
    std::wstring path;
    bool fromSysWow64;
  } cases[] = {
      {L"C:\\Windows\\SysWOW64\\cmd.exe", true},
      {L"c:\\windows\\syswow64\\x.exe", true},
      {L"C:\\Windows\\SysWOW64", false},  // the directory part of this path is C:\Windows
      {L"C:\\Windows\\System32\\cmd.exe", false},
      {L"C:\\Windows\\SysWOW64\\sub\\cmd.exe", false},
      {L"c:\\windows\\syswow64", false},
      {L"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsProcessFromSysWOW64Dir(c.path), c.fromSysWow64);
}

TEST(SystemFoldersTest, ProgramDataIsTheCommonApplicationDataFolder) {
  testsupport::TempDir dir;
  // Neither level exists yet. The first call only names the folder and must leave the disk alone;
  // the second must create the parent as well.
  const std::string folder = dir.File("common/data");
  testsupport::ScopedEnv env("TL_PROGRAMDATA", folder);
  EXPECT_EQ(GetProgramDataPath(), platform::Utf8ToWide(folder));
  EXPECT_FALSE(std::filesystem::exists(folder));

  std::wstring path = L"old";
  ASSERT_TRUE(GetAllUsersAppDataPath(path));
  EXPECT_EQ(path, platform::Utf8ToWide(folder));
  EXPECT_TRUE(std::filesystem::is_directory(folder));  // created
}

TEST(SystemFoldersTest, AllUsersPathFailsWhenTheFolderCannotBeMade) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.File("file"), "x");
  // The parent is a regular file, so no directory can be made under it. The caller's old path must
  // survive the failure.
  testsupport::ScopedEnv env("TL_PROGRAMDATA", dir.File("file/below"));
  std::wstring path = L"old";
  EXPECT_FALSE(GetAllUsersAppDataPath(path));
  EXPECT_EQ(path, L"old");
}

TEST(SystemFoldersTest, SixtyFourBitMachineAndBuildVersion) {
  // The expected answer follows the pointer size of the test program itself: true in a 64-bit
  // build, false in a 32-bit one.
  EXPECT_EQ(IsOs_Wow64(), sizeof(void*) == 8);
  EXPECT_EQ(GetBuildVersion(), "4.10.04065");
  EXPECT_EQ(GetBuildTag(), "");
}

}  // namespace
