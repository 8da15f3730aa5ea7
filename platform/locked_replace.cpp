#include "platform/locked_replace.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/publish_file.h"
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

int WriteAllAndSync(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    done += static_cast<size_t>(n);
  }
  return fsync(fd) == 0 ? 0 : errno;
}

}  // namespace

int ReplaceFileLocked(const std::string& path, const std::string& data, unsigned int mode) {
  const std::string dir = DirectoryOf(path);
  const auto slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty()) return EISDIR;
  RemoveStagingLeftovers(dir);

  std::string staging = dir + "/." + base + ".staging." + std::to_string(getpid()) + ".XXXXXX";
  int rc = 0;
  {
    const UniqueFd fd(mkostemp(&staging[0], O_CLOEXEC));
    if (fd.get() < 0) return errno;
    rc = fchmod(fd.get(), static_cast<mode_t>(mode)) == 0 ? 0 : errno;
    if (rc == 0) rc = WriteAllAndSync(fd.get(), data);
  }
  UniqueFd held;
  if (rc == 0) rc = LockNamedFile(path, held);
  if (rc == 0 && rename(staging.c_str(), path.c_str()) != 0) rc = errno;
  if (rc != 0) {
    unlink(staging.c_str());
    return rc;
  }
  // The new name is in place; until the directory is synced a crash may still bring back the old.
  const UniqueFd d(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.get() < 0) return errno;
  return fsync(d.get()) == 0 ? 0 : errno;
}

}  // namespace platform
