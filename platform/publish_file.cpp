#include "platform/publish_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "platform/dir_reader.h"
#include "platform/publish_file_parts.h"
#include "platform/unique_fd.h"

namespace platform {
namespace {

constexpr mode_t kPrivateFileMode = 0600;
const char kStagingMarker[] = ".staging.";

// The content, written and synced, in an unnamed file of `dir`; -1 when the file system offers
// none or a step fails (nothing is then left behind).
int WriteUnnamed(const std::string& dir, const ContentPieces& data) {
  UniqueFd fd(open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, kPrivateFileMode));
  if (fd.get() < 0 || fchmod(fd.get(), kPrivateFileMode) != 0 || WriteAll(fd.get(), data) != 0) {
    return -1;
  }
  return fd.Release();
}

// Gives an unnamed file a name; 0 or the errno of linkat. Needs /proc (AT_EMPTY_PATH would need a
// capability), so without /proc this fails and the caller takes the named route.
int LinkUnnamed(int fd, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// CreateNew's last step: the new name is in place and its directory is synced. When the sync
// fails the name is taken back, so that a failure leaves the final name as it was.
int SyncNewName(const std::string& dir, const std::string& path) {
  const int rc = SyncDirectory(dir);
  if (rc != 0) unlink(path.c_str());
  return rc;
}

bool ProcessRuns(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

// What a file system without hard links answers a link (vfat, some FUSE and network ones).
bool NoHardLinks(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK;
}

// Records the call that failed with `error` (0: none) and answers `error`.
int Failed(const char** failure, int error, const char* call) {
  if (error != 0) *failure = call;
  return error;
}

}  // namespace

int WriteAll(int fd, std::string_view data) { return WriteAll(fd, ContentPieces{data}); }

int WriteAll(int fd, const ContentPieces& pieces) {
  // One write a piece (or more, should the kernel take less): the bytes go from where they are.
  for (const std::string_view data : pieces) {
    size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = write(fd, data.data() + done, data.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += static_cast<size_t>(n);
    }
  }
  return fsync(fd) == 0 ? 0 : errno;
}

int SyncDirectory(const std::string& dir) {
  const UniqueFd d(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.get() < 0) return errno;
  return fsync(d.get()) == 0 ? 0 : errno;
}

std::string BaseOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string StagingStem(const std::string& dir, const std::string& base) {
  return dir + "/." + base + kStagingMarker + std::to_string(getpid()) + ".";
}

int StageNamed(const std::string& staging, const std::string& base, std::string_view data,
               unsigned int mode, std::string& tempName) {
  return StageNamed(staging, base, ContentPieces{data}, mode, tempName);
}

int StageNamed(const std::string& staging, const std::string& base, const ContentPieces& data,
               unsigned int mode, std::string& tempName) {
  std::string pattern = StagingStem(staging, base) + "XXXXXX";
  const UniqueFd fd(mkostemp(&pattern[0], O_CLOEXEC));
  if (fd.get() < 0) return errno;
  int rc = fchmod(fd.get(), static_cast<mode_t>(mode)) == 0 ? 0 : errno;
  if (rc == 0) rc = WriteAll(fd.get(), data);
  if (rc != 0) {
    unlink(pattern.c_str());
    return rc;
  }
  tempName = pattern;
  return 0;
}

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string StagingDirectoryFor(const std::string& path) {
  const std::string dir = DirectoryOf(path);
  char resolved[PATH_MAX];
  if (realpath(dir.c_str(), resolved) == nullptr) return dir;
  const std::string parent = DirectoryOf(resolved);
  struct stat own {};
  struct stat up {};
  if (parent == resolved || stat(resolved, &own) != 0 || stat(parent.c_str(), &up) != 0 ||
      own.st_dev != up.st_dev || access(parent.c_str(), W_OK | X_OK) != 0) {
    return dir;
  }
  return parent;
}

namespace {

// PublishFile with its temporary name, if any, in `staging`.
int PublishVia(const std::string& path, const std::string& dir, const std::string& staging,
               const ContentPieces& data, PublishMode mode, const char** failure) {
  const std::string base = BaseOf(path);

  // A Replace of a name that is not there yet is a CreateNew: the unnamed file linked straight to
  // it, no rename. Should the name appear meanwhile (the link refuses it), the route below
  // replaces it.
  struct stat existing {};
  if (mode == PublishMode::Replace && lstat(path.c_str(), &existing) != 0 && errno == ENOENT) {
    const int rc = PublishVia(path, dir, staging, data, PublishMode::CreateNew, failure);
    if (rc != EEXIST) return rc;
  }

  // First an unnamed file: CreateNew links it straight to the final name (linkat refuses an
  // existing one), Replace gives it a staging name to rename over the final one. When any step of
  // that route fails, a named staging file takes over.
  std::string tempName;
  {
    const UniqueFd unnamed(WriteUnnamed(mode == PublishMode::CreateNew ? dir : staging, data));
    if (unnamed.get() >= 0 && mode == PublishMode::CreateNew) {
      const int rc = LinkUnnamed(unnamed.get(), path);
      if (rc == 0) return SyncNewName(dir, path);
      if (rc == EEXIST) return EEXIST;
    } else if (unnamed.get() >= 0) {
      const std::string stem = StagingStem(staging, base);
      for (int attempt = 0; attempt < 100 && tempName.empty(); ++attempt) {
        const std::string candidate = stem + std::to_string(attempt);
        const int rc = LinkUnnamed(unnamed.get(), candidate);
        if (rc == 0) tempName = candidate;
        else if (rc != EEXIST) break;
      }
    }
  }
  if (tempName.empty()) {
    if (const int rc = StageNamed(staging, base, data, kPrivateFileMode, tempName); rc != 0) {
      return Failed(failure, rc, "write");
    }
  }
  int rc = 0;
  // A Replace that creates the name can take it back like a CreateNew when the last step fails.
  struct stat before {};
  const bool created = mode == PublishMode::CreateNew || lstat(path.c_str(), &before) != 0;
  if (mode == PublishMode::CreateNew) {
    // link() refuses an existing name; the staging name goes either way.
    rc = link(tempName.c_str(), path.c_str()) == 0 ? 0 : errno;
    if (rc == 0 || !NoHardLinks(rc)) {
      Failed(failure, rc, "link");
      unlink(tempName.c_str());
    } else if (renameat2(AT_FDCWD, tempName.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) ==
               0) {
      // A file system without hard links: a rename that never replaces gives the name instead.
      rc = 0;
    } else {
      rc = errno;
      Failed(failure, rc, "renameat2");
      unlink(tempName.c_str());
    }
  } else if (rename(tempName.c_str(), path.c_str()) != 0) {
    rc = errno;
    Failed(failure, rc, "rename");
    unlink(tempName.c_str());
  }
  if (rc != 0) return rc;
  if (const int sync = created ? SyncNewName(dir, path) : SyncDirectory(dir); sync != 0) {
    return Failed(failure, sync, "fsync");
  }
  // The content holds its name for good now. Syncing the staging directory only makes the
  // staging name's removal last; should that fail, a crash leaves a staging leftover, which
  // RemoveStagingLeftovers clears, so the publish has still succeeded.
  if (staging != dir) SyncDirectory(staging);
  return 0;
}

}  // namespace

int PublishFile(const std::string& path, std::string_view data, PublishMode mode,
                const std::string& stagingDir, const char** failedCall) {
  return PublishFile(path, ContentPieces{data}, mode, stagingDir, failedCall);
}

int PublishFile(const std::string& path, const ContentPieces& data, PublishMode mode,
                const std::string& stagingDir, const char** failedCall) {
  const char* ignored = nullptr;
  const char** failure = failedCall != nullptr ? failedCall : &ignored;
  *failure = "open";
  const std::string dir = DirectoryOf(path);
  const std::string staging = stagingDir.empty() ? dir : stagingDir;
  const int rc = PublishVia(path, dir, staging, data, mode, failure);
  // A directory bind-mounted from the same file system shares its device with its parent, yet
  // the kernel refuses a rename across the mounts: the target's own directory always works.
  if (rc == EXDEV && staging != dir) return PublishVia(path, dir, dir, data, mode, failure);
  return rc;
}

bool IsStagingName(const std::string& name, long* writer) {
  if (name.empty() || name[0] != '.') return false;
  const size_t marker = name.rfind(kStagingMarker);
  if (marker == std::string::npos || marker == 0) return false;
  size_t pos = marker + sizeof kStagingMarker - 1;
  long pid = 0;
  const size_t digits = pos;
  while (pos < name.size() && name[pos] >= '0' && name[pos] <= '9' && pid < 100000000) {
    pid = pid * 10 + (name[pos++] - '0');
  }
  if (pos == digits || pos >= name.size() - 1 || name[pos] != '.') return false;
  if (name.find('.', pos + 1) != std::string::npos) return false;
  if (writer != nullptr) *writer = pid;
  return true;
}

size_t RemoveStagingLeftovers(const std::string& directory) {
  DirReader reader;
  if (reader.Open(directory) != 0) return 0;
  size_t removed = 0;
  std::string name;
  while (reader.Next(name)) {
    long writer = 0;
    if (!IsStagingName(name, &writer) || writer <= 0 || ProcessRuns(static_cast<pid_t>(writer))) {
      continue;
    }
    if (unlink((directory + "/" + name).c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace platform
