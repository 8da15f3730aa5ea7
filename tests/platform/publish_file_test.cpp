#include "platform/publish_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "tests/support/temp_dir.h"

namespace {

size_t EntryCount(const std::string& dir) {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    (void)e;
    ++n;
  }
  return n;
}

TEST(PublishFile, ReplaceSwapsTheWholeContentAndLeavesNoTemporary) {
  testsupport::TempDir dir;
  const std::string path = dir.File("history");
  ASSERT_EQ(platform::PublishFile(path, "old\r\n", platform::PublishMode::Replace), 0);
  ASSERT_EQ(platform::PublishFile(path, std::string("new\0bytes", 9), platform::PublishMode::Replace), 0);
  EXPECT_EQ(testsupport::ReadFile(path), std::string("new\0bytes", 9));
  EXPECT_EQ(EntryCount(dir.path()), 1u);
}

TEST(PublishFile, CreateNewRefusesAnExistingNameAndKeepsItsContent) {
  testsupport::TempDir dir;
  const std::string path = dir.File("feedback_data1.cef");
  ASSERT_EQ(platform::PublishFile(path, "first", platform::PublishMode::CreateNew), 0);
  EXPECT_EQ(platform::PublishFile(path, "second", platform::PublishMode::CreateNew), EEXIST);
  EXPECT_EQ(testsupport::ReadFile(path), "first");
  EXPECT_EQ(EntryCount(dir.path()), 1u);
}

TEST(PublishFile, ReplaceCanStageOutsideTheTargetDirectory) {
  testsupport::TempDir dir;
  std::filesystem::create_directory(dir.File("outbound"));
  const std::string path = dir.File("outbound/feedback_data2.cef");
  ASSERT_EQ(platform::PublishFile(path, "report", platform::PublishMode::Replace, dir.path()), 0);
  EXPECT_EQ(testsupport::ReadFile(path), "report");
  EXPECT_EQ(EntryCount(dir.File("outbound")), 1u);
  EXPECT_EQ(EntryCount(dir.path()), 1u);  // nothing left in the staging directory either
}

TEST(PublishFile, AMissingDirectoryFailsWithoutCreatingAnything) {
  testsupport::TempDir dir;
  EXPECT_NE(platform::PublishFile(dir.File("none/history"), "x", platform::PublishMode::Replace), 0);
  EXPECT_NE(platform::PublishFile(dir.File("none/history"), "x", platform::PublishMode::CreateNew), 0);
  EXPECT_EQ(EntryCount(dir.path()), 0u);
}

}  // namespace
