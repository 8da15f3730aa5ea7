#include "platform/locked_replace.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/publish_file.h"
#include "platform/publish_file_parts.h"
#include "platform/unique_fd.h"

namespace platform {
namespace {

// Holders of the lock may replace the file while we wait; a few rounds settle it.
constexpr int kLockAttempts = 100;

// Takes the exclusive lock of the file that `path` names, into `held`: 0 (with nothing held when
// the name holds no regular file), or an errno.
int LockNamedFile(const std::string& path, UniqueFd& held) {
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    // Non-blocking and without following a link: whatever sits under the name, this never waits
    // for a FIFO's other end; a link is replaced itself, never its target.
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return errno == ENOENT || errno == ELOOP ? 0 : errno;
    struct stat locked {};
    if (fstat(fd.get(), &locked) != 0) return errno;
    if (!S_ISREG(locked.st_mode)) return 0;
    if (flock(fd.get(), LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    struct stat named {};
    if (lstat(path.c_str(), &named) != 0) return errno == ENOENT ? 0 : errno;  // taken meanwhile
    if (named.st_dev == locked.st_dev && named.st_ino == locked.st_ino) {
      held.Reset(fd.Release());
      return 0;
    }
    // Replaced while we waited: the lock that counts is the new file's.
  }
  return EAGAIN;
}

}  // namespace

int ReplaceFileLocked(const std::string& path, const std::string& data, unsigned int mode) {
  const std::string dir = DirectoryOf(path);
  const std::string base = BaseOf(path);
  if (base.empty()) return EISDIR;
  RemoveStagingLeftovers(dir);

  std::string staging;
  int rc = StageNamed(dir, base, data, mode, staging);
  if (rc != 0) return rc;
  UniqueFd held;
  rc = LockNamedFile(path, held);
  if (rc == 0 && rename(staging.c_str(), path.c_str()) != 0) rc = errno;
  if (rc != 0) {
    unlink(staging.c_str());
    return rc;
  }
  // The new name is in place; until the directory is synced a crash may still bring back the old.
  return SyncDirectory(dir);
}

}  // namespace platform
