#include "platform/file_identity.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform {
namespace {

void FromStat(const struct stat& st, FileIdentity& identity) {
  identity.device = static_cast<uint64_t>(st.st_dev);
  identity.inode = static_cast<uint64_t>(st.st_ino);
  identity.size = static_cast<uint64_t>(st.st_size);
  identity.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// The name itself: a link under it is a file of its own, never the one it points to.
int NameIdentity(const std::string& path, FileIdentity& identity) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno;
  FromStat(st, identity);
  return 0;
}

// Moves `from` to the free name `to`; EEXIST when `to` is taken.
int MoveToFreeName(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a new link fails as well when the name is taken.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

// Moves `path` to a free hidden name in the same directory, which the walkers of the module's own
// directories pass over as a staging name; `aside` receives it. A name kept from an earlier
// removal is never overwritten.
int MoveAside(const std::string& path, std::string& aside) {
  const std::string stem = TakenAsideStem(path, static_cast<long>(::getpid()));
  for (int attempt = 0; attempt < 100; ++attempt) {
    aside = attempt == 0 ? stem : stem + "." + std::to_string(attempt);
    // No link fallback here: its unlink could remove a file put under `path` meanwhile.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
      return 0;
    }
    if (errno == EINVAL || errno == ENOSYS) {
      // A file system without the flag: the name is this process's own, so a look suffices.
      struct stat st {};
      if (::lstat(aside.c_str(), &st) == 0) continue;
      return ::rename(path.c_str(), aside.c_str()) == 0 ? 0 : errno;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

}  // namespace

int GetFileIdentity(const std::string& path, FileIdentity& identity) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  FromStat(st, identity);
  return 0;
}

int GetFileIdentity(int fd, FileIdentity& identity) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  FromStat(st, identity);
  return 0;
}

std::string TakenAsideStem(const std::string& path, long pid) {
  const size_t slash = path.rfind('/');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(0, base) + "." + path.substr(base) + ".taken." + std::to_string(pid);
}

bool IsTakenAsideOf(const std::string& name, const std::string& base) {
  const auto digitsThenEnd = [&name](size_t at, bool numberMayFollow) {
    const size_t end = name.find_first_not_of("0123456789", at);
    if (end == at) return false;
    if (end == std::string::npos) return true;
    if (!numberMayFollow) return false;
    return name[end] == '.' && end + 1 < name.size() &&
           name.find_first_not_of("0123456789", end + 1) == std::string::npos;
  };
  const std::string stem = "." + base + ".taken.";
  if (name.rfind(stem, 0) == 0) return digitsThenEnd(stem.size(), true);
  // Earlier versions: ".<base>.staging.<pid>.taken" with an optional number after "taken".
  const std::string old = "." + base + ".staging.";
  if (name.rfind(old, 0) != 0) return false;
  const size_t dot = name.find('.', old.size());
  if (dot == std::string::npos || dot == old.size() ||
      name.find_first_not_of("0123456789", old.size()) != dot) {
    return false;
  }
  const std::string rest = name.substr(dot + 1);
  return rest.rfind("taken", 0) == 0 &&
         rest.find_first_not_of("0123456789", 5) == std::string::npos;
}

int RemoveIfUnchanged(const std::string& path, const FileIdentity& identity,
                      const RemovalProbe& probe, std::string* keptAs) {
  // A name that already holds another file is not touched at all.
  FileIdentity now;
  int rc = NameIdentity(path, now);
  if (rc == ENOENT) return 0;
  if (rc != 0) return rc;
  if (!(now == identity)) return ESTALE;

  std::string aside;
  rc = MoveAside(path, aside);
  if (rc != 0) return rc == ENOENT ? 0 : rc;
  rc = NameIdentity(aside, now);
  if (rc == 0 && now == identity) {
    if (probe) probe(path);
    if (::unlink(aside.c_str()) == 0 || errno == ENOENT) return 0;
    // Not removable after all: it goes back under its name rather than stay hidden.
    const int error = errno;
    if (MoveToFreeName(aside, path) != 0 && keptAs != nullptr) *keptAs = aside;
    return error;
  }
  // The file moved was put under the name after the first look: it goes back.
  if (MoveToFreeName(aside, path) != 0) {
    if (keptAs != nullptr) *keptAs = aside;
    return EEXIST;
  }
  return ESTALE;
}

}  // namespace platform
