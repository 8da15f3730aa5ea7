/*
 * Checks that directories and files are narrowed to their owner's rights, both when newly made and
 * when they already exist with wider modes. Symbolic links are refused, so a change of mode cannot
 * land on whatever a link points to.
 */
#include "platform/private_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

using testsupport::ModeOf;

TEST(PrivateFiles, DirectoriesAre0700WhateverTheUmaskAndLinksAreRefused) {
  testsupport::TempDir dir;
  // With this mask a plain mkdir would give mode 0, so 0700 must be set explicitly. The mask is
  // process-wide and is put back before anything else is created.
  const mode_t previous = umask(0777);  // even a umask that takes the owner's rights
  EXPECT_EQ(platform::MakePrivateDirectory(dir.File("made")), 0);
  umask(previous);
  EXPECT_EQ(ModeOf(dir.File("made")), 0700u);

  ASSERT_EQ(mkdir(dir.File("open").c_str(), 0777), 0);
  // The umask may have cut the mode given to mkdir; chmod is not subject to it.
  ASSERT_EQ(chmod(dir.File("open").c_str(), 0777), 0);
  EXPECT_EQ(platform::MakePrivateDirectory(dir.File("open/")), 0);
  EXPECT_EQ(ModeOf(dir.File("open")), 0700u);

  ASSERT_EQ(symlink(dir.File("open").c_str(), dir.File("link").c_str()), 0);
  EXPECT_EQ(platform::MakePrivateDirectory(dir.File("link")), ENOTDIR);
  testsupport::WriteFile(dir.File("file"), "x");
  EXPECT_EQ(platform::MakePrivateDirectory(dir.File("file")), ENOTDIR);
}

TEST(PrivateFiles, FilesLoseGroupAndOtherRightsAndLinksAreLeftAlone) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.File("history"), "x");
  ASSERT_EQ(chmod(dir.File("history").c_str(), 0664), 0);
  EXPECT_EQ(platform::MakeFilePrivate(dir.File("history")), 0);
  EXPECT_EQ(ModeOf(dir.File("history")), 0600u);
  // A file that does not exist counts as success.
  EXPECT_EQ(platform::MakeFilePrivate(dir.File("missing")), 0);

  testsupport::WriteFile(dir.File("target"), "x");
  ASSERT_EQ(chmod(dir.File("target").c_str(), 0644), 0);
  ASSERT_EQ(symlink(dir.File("target").c_str(), dir.File("link").c_str()), 0);
  EXPECT_EQ(platform::MakeFilePrivate(dir.File("link")), ELOOP);
  EXPECT_EQ(ModeOf(dir.File("target")), 0644u);
}

}  // namespace
