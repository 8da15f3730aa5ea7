#include "platform/directory_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "tests/support/temp_dir.h"

namespace {

using platform::LockState;

struct Probe {
  LockState state = LockState::kUnknown;
  platform::LockHolder holder;
  int error = -1;
};

Probe Query(const std::string& directory) {
  Probe p;
  p.state = platform::QueryDirectoryLock(directory, directory + "/agent.lock", p.holder, p.error);
  return p;
}

bool Take(platform::DirectoryLock& lock, const std::string& directory, Probe& p) {
  return lock.Acquire(directory, directory + "/agent.lock", p.state, p.holder, p.error);
}

TEST(DirectoryLock, ASecondHolderInTheSameProcessIsRefusedAndToldTheHolder) {
  testsupport::TempDir dir;
  const std::string path = dir.File("data");
  EXPECT_EQ(Query(path).state, LockState::kFree);  // no directory yet
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  EXPECT_EQ(Query(path).state, LockState::kFree);

  platform::DirectoryLock first;
  Probe p;
  ASSERT_TRUE(Take(first, path, p));
  EXPECT_TRUE(Take(first, path, p));  // already ours

  platform::DirectoryLock second;
  EXPECT_FALSE(Take(second, path, p));
  EXPECT_EQ(p.state, LockState::kHeld);
  EXPECT_EQ(p.holder.pid, getpid());
  EXPECT_FALSE(p.holder.otherNamespace);
  EXPECT_EQ(Query(path).state, LockState::kHeld);
  EXPECT_EQ(Query(path).holder.pid, getpid());

  first.Release();
  EXPECT_EQ(Query(path).state, LockState::kFree);
  EXPECT_TRUE(Take(second, path, p));
}

TEST(DirectoryLock, AKilledHolderLeavesTheLockFree) {
  testsupport::TempDir dir;
  const std::string path = dir.path();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    platform::DirectoryLock lock;
    Probe p;
    const char byte = Take(lock, path, p) ? 1 : 0;
    if (write(ready[1], &byte, 1) != 1) _exit(2);
    pause();  // held until killed
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 1);
  EXPECT_EQ(Query(path).state, LockState::kHeld);
  EXPECT_EQ(Query(path).holder.pid, child);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(Query(path).state, LockState::kFree);
  platform::DirectoryLock next;
  Probe p;
  EXPECT_TRUE(Take(next, path, p));
  close(ready[0]);
  close(ready[1]);
}

// The lock is the directory's own: deleting or replacing the holder's record drops nothing, and
// a directory renamed or replaced under the holder is told by StillHeld.
TEST(DirectoryLock, HoldsThroughItsRecordAndTellsADirectoryMovedUnderIt) {
  testsupport::TempDir dir;
  const std::string path = dir.File("data");
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  platform::DirectoryLock lock;
  Probe p;
  ASSERT_TRUE(Take(lock, path, p));
  ASSERT_EQ(std::remove((path + "/agent.lock").c_str()), 0);
  platform::DirectoryLock second;
  EXPECT_FALSE(Take(second, path, p));
  EXPECT_EQ(p.state, LockState::kHeld);
  EXPECT_TRUE(lock.StillHeld(path));

  ASSERT_EQ(std::rename(path.c_str(), dir.File("moved").c_str()), 0);
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  EXPECT_FALSE(lock.StillHeld(path));
  EXPECT_TRUE(lock.StillHeld(dir.File("moved")));
}

TEST(DirectoryLock, ADirectoryThatCannotBeHadIsUnknownNotFree) {
  testsupport::TempDir dir;
  platform::DirectoryLock lock;
  Probe p;
  EXPECT_FALSE(Take(lock, dir.File("no/such/dir"), p));
  EXPECT_EQ(p.state, LockState::kUnknown);
  EXPECT_EQ(p.error, ENOENT);
  const std::string file = dir.File("a-file");
  std::fclose(std::fopen(file.c_str(), "w"));
  EXPECT_FALSE(Take(lock, file, p));  // only a directory is locked
  EXPECT_EQ(p.state, LockState::kUnknown);
  EXPECT_EQ(p.error, ENOTDIR);
}

}  // namespace
