#include "platform/process_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"

namespace {

using platform::LockState;

struct Probe {
  LockState state = LockState::kUnknown;
  int holder = -1;
  int error = -1;
};

Probe Query(const std::string& path) {
  Probe p;
  p.state = platform::QueryProcessLock(path, p.holder, p.error);
  return p;
}

TEST(ProcessLock, ASecondHolderInTheSameProcessIsRefusedAndToldTheHolder) {
  testsupport::TempDir dir;
  const std::string path = dir.File("agent.lock");
  EXPECT_EQ(Query(path).state, LockState::kFree);  // no file yet

  platform::ProcessLock first;
  Probe p;
  ASSERT_TRUE(first.Acquire(path, p.state, p.holder, p.error));
  EXPECT_TRUE(first.Acquire(path, p.state, p.holder, p.error));  // already ours

  platform::ProcessLock second;
  EXPECT_FALSE(second.Acquire(path, p.state, p.holder, p.error));
  EXPECT_EQ(p.state, LockState::kHeld);
  EXPECT_EQ(p.holder, getpid());
  EXPECT_EQ(Query(path).state, LockState::kHeld);
  EXPECT_EQ(Query(path).holder, getpid());

  first.Release();
  EXPECT_EQ(Query(path).state, LockState::kFree);
  EXPECT_TRUE(second.Acquire(path, p.state, p.holder, p.error));
}

TEST(ProcessLock, AKilledHolderLeavesTheLockFree) {
  testsupport::TempDir dir;
  const std::string path = dir.File("agent.lock");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    platform::ProcessLock lock;
    Probe p;
    const char byte = lock.Acquire(path, p.state, p.holder, p.error) ? 1 : 0;
    if (write(ready[1], &byte, 1) != 1) _exit(2);
    pause();  // held until killed
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 1);
  EXPECT_EQ(Query(path).state, LockState::kHeld);
  EXPECT_EQ(Query(path).holder, child);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(Query(path).state, LockState::kFree);
  platform::ProcessLock next;
  Probe p;
  EXPECT_TRUE(next.Acquire(path, p.state, p.holder, p.error));
  close(ready[0]);
  close(ready[1]);
}

TEST(ProcessLock, ALockFileThatCannotBeHadIsUnknownNotFree) {
  testsupport::TempDir dir;
  const std::string missing = dir.File("no/such/dir/agent.lock");
  platform::ProcessLock lock;
  Probe p;
  EXPECT_FALSE(lock.Acquire(missing, p.state, p.holder, p.error));
  EXPECT_EQ(p.state, LockState::kUnknown);
  EXPECT_EQ(p.error, ENOENT);
  ASSERT_EQ(symlink(dir.File("elsewhere").c_str(), dir.File("link.lock").c_str()), 0);
  EXPECT_FALSE(lock.Acquire(dir.File("link.lock"), p.state, p.holder, p.error));  // never a link
  EXPECT_EQ(p.state, LockState::kUnknown);
}

}  // namespace
