#include "platform/file_identity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

int GetFileIdentity(const std::string& path, FileIdentity& identity) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  identity.device = static_cast<uint64_t>(st.st_dev);
  identity.inode = static_cast<uint64_t>(st.st_ino);
  identity.size = static_cast<uint64_t>(st.st_size);
  identity.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return 0;
}

int RemoveIfUnchanged(const std::string& path, const FileIdentity& identity) {
  FileIdentity now;
  const int rc = GetFileIdentity(path, now);
  if (rc == ENOENT) return 0;
  if (rc != 0) return rc;
  if (!(now == identity)) return ESTALE;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return errno;
  return 0;
}

}  // namespace platform
