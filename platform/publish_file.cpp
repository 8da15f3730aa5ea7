#include "platform/publish_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <string>

namespace platform {
namespace {

// Closes a descriptor on every path.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

int WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return fsync(fd) == 0 ? 0 : errno;
}

int SyncDirectory(const std::string& dir) {
  Fd d(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.get() < 0) return errno;
  return fsync(d.get()) == 0 ? 0 : errno;
}

std::string BaseOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A named temporary in `dir`, for file systems without O_TMPFILE.
int MakeNamedTemp(const std::string& dir, const std::string& base, std::string& name) {
  std::string pattern = dir + "/." + base + ".XXXXXX";
  const int fd = mkostemp(&pattern[0], O_CLOEXEC);
  if (fd < 0) return -1;
  fchmod(fd, 0644);
  name = pattern;
  return fd;
}

}  // namespace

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

int PublishFile(const std::string& path, const std::string& data, PublishMode mode,
                const std::string& stagingDir) {
  const std::string dir = DirectoryOf(path);
  const std::string staging = stagingDir.empty() ? dir : stagingDir;
  const std::string base = BaseOf(path);

  // CreateNew links the unnamed file into place (linkat fails when the name exists); Replace
  // renames over the name from the staging directory.
  const std::string unnamedDir = mode == PublishMode::CreateNew ? dir : staging;
  Fd fd(open(unnamedDir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
  std::string tempName;
  if (fd.get() < 0) {
    fd.Reset(MakeNamedTemp(staging, base, tempName));
    if (fd.get() < 0) return errno;
  }
  auto dropTemp = [&] {
    if (!tempName.empty()) unlink(tempName.c_str());
  };
  if (const int rc = WriteAll(fd.get(), data); rc != 0) {
    dropTemp();
    return rc;
  }

  if (tempName.empty()) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    if (mode == PublishMode::CreateNew) {
      if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        return errno;
      }
      return SyncDirectory(dir);
    }
    // Give the unnamed file a staging name, then rename it over the final name.
    for (int attempt = 0; attempt < 100 && tempName.empty(); ++attempt) {
      const std::string candidate =
          staging + "/." + base + "." + std::to_string(getpid()) + "." + std::to_string(attempt);
      if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        tempName = candidate;
      } else if (errno != EEXIST) {
        return errno;
      }
    }
    if (tempName.empty()) return EEXIST;
  }

  if (mode == PublishMode::CreateNew) {
    // Named-temporary fallback: link() refuses an existing name, like linkat above.
    const int rc = link(tempName.c_str(), path.c_str()) == 0 ? 0 : errno;
    dropTemp();
    if (rc != 0) return rc;
    return SyncDirectory(dir);
  }
  if (rename(tempName.c_str(), path.c_str()) != 0) {
    const int rc = errno;
    dropTemp();
    return rc;
  }
  if (const int rc = SyncDirectory(dir); rc != 0) return rc;
  return staging == dir ? 0 : SyncDirectory(staging);
}

}  // namespace platform
