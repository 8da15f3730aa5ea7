#include "platform/publish_file.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "tests/support/bounded_wait.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::ModeOf;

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

// A new name is linked to its whole content at once: a staging directory is needed only to replace
// a file that is there (here one that cannot be written in at all).
TEST(PublishFile, ReplaceOfANewNameNeedsNoStagingDirectory) {
  testsupport::TempDir dir;
  const std::string path = dir.File("feedback_data3.cef");
  ASSERT_EQ(platform::PublishFile(path, "report", platform::PublishMode::Replace, dir.File("none")), 0);
  EXPECT_EQ(testsupport::ReadFile(path), "report");
  EXPECT_EQ(EntryCount(dir.path()), 1u);
  EXPECT_NE(platform::PublishFile(path, "again", platform::PublishMode::Replace, dir.File("none")), 0);
  EXPECT_EQ(testsupport::ReadFile(path), "report");
}

TEST(PublishFile, AMissingDirectoryFailsWithoutCreatingAnything) {
  testsupport::TempDir dir;
  EXPECT_NE(platform::PublishFile(dir.File("none/history"), "x", platform::PublishMode::Replace), 0);
  EXPECT_NE(platform::PublishFile(dir.File("none/history"), "x", platform::PublishMode::CreateNew), 0);
  EXPECT_EQ(EntryCount(dir.path()), 0u);
}

}  // namespace

namespace {

// What is published holds the machine's identifiers: the umask never opens it to others.
TEST(PublishFile, PublishedFilesArePrivateWhateverTheUmask) {
  testsupport::TempDir dir;
  const mode_t previous = umask(0);
  for (const auto mode : {platform::PublishMode::Replace, platform::PublishMode::CreateNew}) {
    const std::string path = dir.File(mode == platform::PublishMode::Replace ? "history" : "r.cef");
    EXPECT_EQ(platform::PublishFile(path, "x", mode), 0);
    EXPECT_EQ(ModeOf(path), 0600u) << path;
  }
  umask(previous);
}

// Runs `body` in a child process with mounts of its own, made by `mounts` (true when they could be
// made); answers the child's exit status, or -1 when this system cannot make such a child.
int WithPrivateMounts(const std::function<bool()>& mounts, const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) _exit(100);
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 || !mounts()) _exit(100);
    _exit(body());
  }
  int status = 0;
  if (child < 0 || !testsupport::WaitForChild(child, status, "the child in its mount namespace") ||
      !WIFEXITED(status)) {
    return -1;
  }
  return WEXITSTATUS(status) == 100 ? -1 : WEXITSTATUS(status);
}

// `body` in a child whose /proc is an empty file system, as in a chroot or a minimal container.
int WithoutProc(const std::function<int()>& body) {
  return WithPrivateMounts([] { return mount("none", "/proc", "tmpfs", 0, nullptr) == 0; }, body);
}

// A directory bind-mounted from the same file system has its parent's device, yet no rename
// crosses into it: staging beside it must give way to staging inside it.
TEST(PublishFile, ABindMountedDirectoryIsPublishedIntoFromItsOwnStaging) {
  testsupport::TempDir dir;
  ASSERT_TRUE(std::filesystem::create_directory(dir.File("source")));
  ASSERT_TRUE(std::filesystem::create_directory(dir.File("outbound")));
  using platform::PublishMode;
  const int status = WithPrivateMounts(
      [&] {
        return mount(dir.File("source").c_str(), dir.File("outbound").c_str(), nullptr, MS_BIND,
                     nullptr) == 0;
      },
      [&] {
        const std::string report = dir.File("outbound/feedback_data1.cef");
        const std::string staging = platform::StagingDirectoryFor(report);
        if (staging == platform::DirectoryOf(report)) return 1;  // the route that used to fail
        if (platform::PublishFile(report, "new", PublishMode::CreateNew, staging) != 0) return 2;
        if (platform::PublishFile(report, "again", PublishMode::Replace, staging) != 0) return 3;
        return 0;
      });
  if (status < 0) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(status, 0);
  EXPECT_EQ(testsupport::ReadFile(dir.File("source/feedback_data1.cef")), "again");
  EXPECT_EQ(EntryCount(dir.File("source")), 1u);  // no staging file left
  EXPECT_EQ(EntryCount(dir.path()), 2u);
}

TEST(PublishFile, WithoutProcTheNamedStagingFileTakesOver) {
  testsupport::TempDir dir;
  using platform::PublishMode;
  const int status = WithoutProc([&] {
    if (access("/proc/self/fd", F_OK) == 0) return 1;
    if (platform::PublishFile(dir.File("history"), "one", PublishMode::Replace) != 0) return 2;
    if (platform::PublishFile(dir.File("history"), "two", PublishMode::Replace) != 0) return 3;
    if (platform::PublishFile(dir.File("r.cef"), "new", PublishMode::CreateNew) != 0) return 4;
    if (platform::PublishFile(dir.File("r.cef"), "no", PublishMode::CreateNew) != EEXIST) return 5;
    return 0;
  });
  if (status < 0) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(status, 0);
  EXPECT_EQ(testsupport::ReadFile(dir.File("history")), "two");
  EXPECT_EQ(testsupport::ReadFile(dir.File("r.cef")), "new");
  EXPECT_EQ(EntryCount(dir.path()), 2u);  // no staging file left
}

TEST(StagingNames, AreRecognisedWithTheirWriter) {
  const struct {
    const char* name;
    bool staging;
    long writer;
  } cases[] = {
      {".history.staging.4242.0", true, 4242},
      {".feedback_data1.cef.staging.17.aZ09xY", true, 17},
      {".a.staging.b.staging.9.q", true, 9},
      {"history", false, 0},
      {"feedback_data1.cef", false, 0},
      {".history.staging..0", false, 0},         // no process id
      {".history.staging.12", false, 0},         // no unique ending
      {".history.staging.12.", false, 0},
      {".history.staging.12.a.b", false, 0},
      {"history.staging.12.0", false, 0},        // not hidden
      {".staging.12.0", false, 0},               // no final name
  };
  for (const auto& c : cases) {
    long writer = 0;
    EXPECT_EQ(platform::IsStagingName(c.name, &writer), c.staging) << c.name;
    if (c.staging) {
      EXPECT_EQ(writer, c.writer) << c.name;
    }
  }
}

// A writer killed between staging and the rename leaves a whole hidden copy; only those of
// writers that no longer run are removed.
TEST(StagingNames, LeftoversOfStoppedWritersAreRemovedAndLiveOnesKept) {
  testsupport::TempDir dir;
  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  ASSERT_GT(dead, 0);
  ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
  const std::string deadCopy = dir.File(".history.staging." + std::to_string(dead) + ".0");
  const std::string liveCopy = dir.File(".history.staging." + std::to_string(getpid()) + ".1");
  testsupport::WriteFile(deadCopy, "old");
  testsupport::WriteFile(liveCopy, "busy");
  testsupport::WriteFile(dir.File("history"), "kept");
  EXPECT_EQ(platform::RemoveStagingLeftovers(dir.path()), 1u);
  EXPECT_NE(access(deadCopy.c_str(), F_OK), 0);
  EXPECT_EQ(testsupport::ReadFile(liveCopy), "busy");
  EXPECT_EQ(testsupport::ReadFile(dir.File("history")), "kept");
}

}  // namespace
