/*
 * Exercises the folder helpers, the bounded string functions and the OS version query. The folder
 * tests build their files in a temporary directory and widen its path one char at a time, which is
 * correct only for ASCII paths.
 */
#include "hostservices/folders.h"

#include <gtest/gtest.h>

#include <set>

#include "hostservices/os_version.h"
#include "hostservices/safe_string.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(Folders, CommonAppDataComesFromTheSettingWithoutTrailingSeparator) {
  testsupport::TempDir dir;
  // The added slash must be gone from the answer.
  testsupport::ScopedEnv env("TL_PROGRAMDATA", dir.path() + "/");
  std::wstring path;
  ASSERT_EQ(tl::GetCSIDLPath(tl::kCsidlCommonAppData, path), 0u);
  EXPECT_EQ(path, std::wstring(dir.path().begin(), dir.path().end()));
  EXPECT_NE(tl::GetCSIDLPath(0x1A, path), 0u);

  // Nested inside the first override and destroyed before it. Without the setting, the answer
  // falls back to /var/lib.
  testsupport::ScopedEnv unset("TL_PROGRAMDATA", std::nullopt);
  ASSERT_EQ(tl::GetCSIDLPath(tl::kCsidlCommonAppData, path), 0u);
  EXPECT_EQ(path, L"/var/lib");
}

TEST(Folders, MakeSureDirectoryPathExistsCreatesEveryLevel) {
  testsupport::TempDir dir;
  const std::string deep = dir.path() + "/a/b c/d/";
  EXPECT_TRUE(tl::MakeSureDirectoryPathExists(std::wstring(deep.begin(), deep.end())));
  // Repeating the call succeeds: directories that already exist are no error.
  EXPECT_TRUE(tl::MakeSureDirectoryPathExists(std::wstring(deep.begin(), deep.end())));
  testsupport::WriteFile(dir.File("plain"), "x");
  // A plain file stands where a parent directory is needed, so creation must fail.
  const std::string blocked = dir.File("plain") + "/sub";
  EXPECT_FALSE(tl::MakeSureDirectoryPathExists(std::wstring(blocked.begin(), blocked.end())));
}

TEST(Folders, DirectoryListsEveryEntryWithDotAndDotDot) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.File("feedback_data1.cef"), "d");
  tl::MakeSureDirectoryPathExists(L"" + std::wstring(dir.path().begin(), dir.path().end()) + L"/sub");
  uint32_t result = 1;
  tl::Directory listing(result, std::wstring(dir.path().begin(), dir.path().end()));
  ASSERT_EQ(result, 0u);
  std::set<std::wstring> names;
  std::wstring name;
  while (listing.ReadDir(name) == 0) names.insert(name);
  // Collecting into a set makes the check independent of the order in which entries are returned.
  EXPECT_EQ(names, (std::set<std::wstring>{L".", L"..", L"feedback_data1.cef", L"sub"}));

  // The constructor reports failure through result, and reading from the failed object must still
  // return nonzero, or a loop like the one above would not end.
  tl::Directory missing(result, L"/nonexistent/farcall");
  EXPECT_NE(result, 0u);
  EXPECT_NE(missing.ReadDir(name), 0u);
}

TEST(SafeString, BoundedCopiesAlwaysTerminate) {
  char small[4] = {'x', 'x', 'x', 'x'};
  // Returns the full source length, 6, although only 3 characters and the terminator fit; a result
  // not below the buffer size means the text was cut.
  EXPECT_EQ(tl::safe_strlcpyA(small, "abcdef", sizeof small), 6u);
  EXPECT_STREQ(small, "abc");
  wchar_t wide[3];
  // The size counts wide characters, not bytes: two and the terminator fill the array exactly.
  EXPECT_EQ(tl::safe_strlcpyW(wide, L"xy", 3), 2u);
  EXPECT_STREQ(wide, L"xy");
  EXPECT_EQ(tl::safe_strnlenW(L"abcdef", 4), 4u);
  EXPECT_EQ(tl::safe_strnlenW(nullptr, 4), 0u);
}

TEST(OsVersion, LinuxIsTheOnlyReleaseThatMatches) {
  EXPECT_TRUE(tl::IsOs_LINUX());
  EXPECT_FALSE(tl::IsOs_MAC() || tl::IsOs_WINNT_XP_Only() || tl::IsOs_WIN_VISTA_Only() ||
               tl::IsOs_WIN_7_Only() || tl::IsOs_WIN_8_Only() || tl::IsOs_WIN_8Point10_Only() ||
               tl::IsOs_WIN_10_Only());
  const tl::MYOSVERSION v = tl::GetOsVersion();
  EXPECT_GT(v.majorVersion, 0u);
  EXPECT_EQ(std::wstring(v.osType).rfind(L"Linux", 0), 0u);
  // A result of 256 would mean that no terminator was found within the bound.
  EXPECT_LT(tl::safe_strnlenW(v.versionText, 256), 256u);
}

}  // namespace
