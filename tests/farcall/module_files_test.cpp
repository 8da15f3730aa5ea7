// The files the agent keeps for itself at start: private to the service's user, leftovers of
// killed writers gone, and no file from outside able to hang the start.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "farcall/farcallagent/farcall_agent.h"
#include "platform/dir_reader.h"
#include "tests/farcall/agent_fixture.h"

namespace {

using testsupport::ModeOf;

using testsupport::AgentTest;
using testsupport::ReadFile;
using testsupport::WriteFile;

// The umask belongs to the whole process, so the fixture sets it to 022 and the destructor puts
// the previous value back. With it fixed, a directory left to the umask comes out as 0777 less
// 022, that is 0755, whatever shell runs the tests.
class ModuleFilesTest : public AgentTest {
 protected:
  ModuleFilesTest() : previousUmask_(umask(022)) {}
  ~ModuleFilesTest() override { umask(previousUmask_); }
  mode_t previousUmask_;
};

TEST_F(ModuleFilesTest, TheModulesOwnDirectoriesAndFilesArePrivateAndOthersKeepTheirModes) {
  {
    uint32_t status = 1;
    CFarcallAgent agent(status, nullptr);
    ASSERT_TRUE(agent.InitFarcallAgent());
    ASSERT_TRUE(agent.SaveHistoryFile());
  }
  EXPECT_EQ(ModeOf(DataDir() + "outbound"), 0700u);
  EXPECT_EQ(ModeOf(DataDir() + "history"), 0600u);
  // Sibling modules write here: the umask decides, as before.
  EXPECT_EQ(ModeOf(DataDir()), 0755u);
  EXPECT_EQ(ModeOf(DataDir() + "moduledata"), 0755u);
}

TEST_F(ModuleFilesTest, ExistingDirectoriesTheHistoryAndTheLedgerAreTightenedAtStart) {
  // The modes are set with chmod, since what MakeDirectories gives is not the point here.
  // moduledata is loosened like the others but must still be 0755 after the start.
  for (const char* dir : {"outbound", "rejected", "moduledata"}) {
    ASSERT_TRUE(platform::MakeDirectories(DataDir() + dir));
    ASSERT_EQ(chmod((DataDir() + dir).c_str(), 0755), 0);
  }
  WriteFile(DataDir() + "history", "last_sequence_number:3\r\n");
  WriteFile(DataDir() + "sent.log", "time\n");
  WriteFile(DataDir() + "sent.log.1", "time\n");
  for (const char* file : {"history", "sent.log", "sent.log.1"}) {
    ASSERT_EQ(chmod((DataDir() + file).c_str(), 0644), 0);
  }
  uint32_t status = 1;
  CFarcallAgent agent(status, nullptr);
  ASSERT_TRUE(agent.InitFarcallAgent());
  EXPECT_EQ(ModeOf(DataDir() + "outbound"), 0700u);
  EXPECT_EQ(ModeOf(DataDir() + "rejected"), 0700u);
  for (const char* file : {"history", "sent.log", "sent.log.1"}) {
    EXPECT_EQ(ModeOf(DataDir() + file), 0600u) << file;
  }
  EXPECT_EQ(ModeOf(DataDir() + "moduledata"), 0755u);
  // The 3 written above comes back, so the history was read as well as tightened.
  EXPECT_EQ(agent.SequenceNumber(), 3u);
}

TEST_F(ModuleFilesTest, StagingLeftoversOfStoppedWritersAreRemovedAtStart) {
  ASSERT_TRUE(platform::MakeDirectories(DataDir() + "outbound"));
  // The child ends at once and is reaped, which leaves a process id that no running process holds.
  // waitpid has to come before the start: an unreaped child still occupies its id and would look
  // alive. _exit keeps the child from running the test program's exit handlers.
  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  ASSERT_GT(dead, 0);
  ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
  const std::string writer = std::to_string(dead);
  const std::string leftovers[] = {
      DataDir() + ".history.staging." + writer + ".0",
      DataDir() + "outbound/.feedback_data1.cef.staging." + writer + ".Xy12Zq",
  };
  for (const std::string& path : leftovers) WriteFile(path, "whole copy");
  // This name carries the test's own process id, so its writer is still running and the file must
  // survive with its content.
  const std::string running =
      DataDir() + "outbound/.r.cef.staging." + std::to_string(getpid()) + ".0";
  WriteFile(running, "being written");
  uint32_t status = 1;
  CFarcallAgent agent(status, nullptr);
  ASSERT_TRUE(agent.InitFarcallAgent());
  for (const std::string& path : leftovers) EXPECT_NE(access(path.c_str(), F_OK), 0) << path;
  EXPECT_EQ(ReadFile(running), "being written");
}

TEST_F(ModuleFilesTest, AFifoInPlaceOfTheHistoryOrTheConfigurationDoesNotHangTheStart) {
  ASSERT_TRUE(platform::MakeDirectories(DataDir()));
  // A blocking open of a FIFO for reading waits until somebody opens it for writing. Nobody does
  // here, so such an open would hang the test inside InitFarcallAgent instead of failing it.
  for (const char* name : {"history", "config", "CustomerExperience_Feedback.xml"}) {
    ASSERT_EQ(mkfifo((DataDir() + name).c_str(), 0600), 0) << name;
  }
  uint32_t status = 1;
  CFarcallAgent agent(status, nullptr);
  EXPECT_TRUE(agent.InitFarcallAgent());
  EXPECT_TRUE(log_.sink().Contains('W', "Can't open file " + DataDir() + "history"));
  EXPECT_EQ(agent.SequenceNumber(), 1u);
}

}  // namespace
