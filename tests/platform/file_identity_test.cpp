/*
 * Checks that removing a file by its recorded identity still succeeds when the aside name is
 * already occupied, and that the occupant's content survives.
 */
#include "platform/file_identity.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

using testsupport::TempDir;

TEST(FileIdentity, RemovalKeepsAFileAnEarlierRemovalLeftAside) {
  TempDir dir;
  const std::string path = dir.File("report");
  // The aside name contains the process id, so the collision has to be set up with this process's
  // own id.
  const std::string kept = dir.File(".report.staging." + std::to_string(getpid()) + ".taken");
  testsupport::WriteFile(kept, "kept by an earlier removal");
  testsupport::WriteFile(path, "read earlier");
  platform::FileIdentity identity;
  ASSERT_EQ(platform::GetFileIdentity(path, identity), 0);

  EXPECT_EQ(platform::RemoveIfUnchanged(path, identity), 0);
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  EXPECT_EQ(testsupport::ReadFile(kept), "kept by an earlier removal");
  EXPECT_NE(access((kept + "1").c_str(), F_OK), 0);  // the removed file's own aside name is gone
}

}  // namespace
