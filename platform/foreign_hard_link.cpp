#include <sys/stat.h>
#include <unistd.h>

#include "platform/exclusive_file.h"

namespace platform {

bool ExclusiveFile::IsForeignHardLink(const std::string& path, uint32_t& owner,
                                      uint64_t& links) const {
  struct stat file {};
  if (fd_ < 0 || fstat(fd_, &file) != 0) return false;
  owner = static_cast<uint32_t>(file.st_uid);
  links = static_cast<uint64_t>(file.st_nlink);
  if (file.st_nlink <= 1 || file.st_uid == geteuid()) return false;
  // The folder's owner may link its own files as it likes; only a file of a third user, reached
  // through a second name, is what a planter could not have read without this service.
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat directory {};
  if (stat(folder.c_str(), &directory) != 0) return true;  // no folder owner to vouch for it
  return file.st_uid != directory.st_uid;
}

}  // namespace platform
