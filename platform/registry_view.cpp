/*
 * Resolves a key path to a directory descriptor and reads typed values relative to it. Opening
 * walks down one level at a time, closing each parent once the next level has been tried. Value
 * lookups use the kept descriptor and answer EBADF while no key is open.
 */
#include "platform/registry_view.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/regular_file.h"

namespace platform {
namespace {

bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace

RegistryKey::~RegistryKey() { Close(); }

void RegistryKey::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int RegistryKey::Open(const std::string& registryRoot, const std::string& rootName,
                      const std::string& keyPath) {
  // The old key goes first, so a failed Open leaves the object closed rather than on its former
  // key.
  Close();
  if (!IsPlainName(rootName)) return EINVAL;
  int fd = ::open((registryRoot + "/" + rootName).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  size_t start = 0;
  // An empty path makes one round with an empty level, so the root key itself is opened.
  while (start <= keyPath.size()) {
    size_t end = keyPath.find('\\', start);
    if (end == std::string::npos) end = keyPath.size();
    const std::string level = keyPath.substr(start, end - start);
    start = end + 1;
    if (level.empty()) continue;
    if (!IsPlainName(level)) {
      ::close(fd);
      return EINVAL;
    }
    const int next = ::openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int error = errno;
    ::close(fd);
    // A file where a level should be means that there is no such key.
    if (next < 0) return error == ENOTDIR ? ENOENT : error;
    fd = next;
  }
  fd_ = fd;
  return 0;
}

int RegistryKey::QueryValue(const std::string& name, RegistryValue& value) const {
  if (fd_ < 0) return EBADF;
  if (!IsPlainName(name)) return EINVAL;
  static const struct {
    const char* suffix;
    uint32_t type;
  } kKinds[] = {{".binary", kRegistryTypeBinary},
                {".dword", kRegistryTypeDword},
                {".sz", kRegistryTypeString}};
  // The first existing file wins: with both "X.binary" and "X.sz" present, the binary one is
  // answered. An error other than ENOENT ends the search, and value is written only on success.
  for (const auto& kind : kKinds) {
    std::string data;
    const int rc = ReadRegularFileAt(fd_, name + kind.suffix, kRegistryValueMaxBytes, data);
    if (rc == ENOENT) continue;
    if (rc != 0) return rc;
    if (kind.type == kRegistryTypeDword && data.size() != 4) return EINVAL;
    value.type = kind.type;
    value.data = std::move(data);
    return 0;
  }
  return ENOENT;
}

}  // namespace platform
