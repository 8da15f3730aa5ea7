#include "platform/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/dir_reader.h"
#include "platform/publish_file.h"
#include "platform/regular_file.h"
#include "platform/unique_fd.h"

namespace platform {
namespace {

// Clears the group and other bits of the open file; 0 or an errno.
int Tighten(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return errno;
  if ((st.st_mode & 077) == 0) return 0;
  return fchmod(fd, st.st_mode & 0700) == 0 ? 0 : errno;
}

}  // namespace

int MakePrivateDirectory(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty()) return EINVAL;
  const std::string parent = DirectoryOf(p);
  if (!MakeDirectories(parent)) return errno != 0 ? errno : ENOTDIR;
  if (mkdir(p.c_str(), 0700) == 0) {
    // Made just now: only the umask can have taken rights, the owner's included.
    return chmod(p.c_str(), 0700) == 0 ? 0 : errno;
  }
  if (errno != EEXIST) return errno;
  // Opened without following a link, then tightened through the descriptor: the directory that
  // was checked is the one changed.
  const UniqueFd dir(open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) return errno == ELOOP ? ENOTDIR : errno;
  struct stat st {};
  if (fstat(dir.get(), &st) != 0) return errno;
  if ((st.st_mode & 07777) == 0700) return 0;
  return fchmod(dir.get(), 0700) == 0 ? 0 : errno;
}

int MakeFilePrivate(const std::string& path) {
  const UniqueFd file(OpenRegularFile(path, Links::Refuse));
  if (file.get() < 0) return errno == ENOENT ? 0 : errno;
  return Tighten(file.get());
}

}  // namespace platform
