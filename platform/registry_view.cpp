#include "platform/registry_view.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform {
namespace {

bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

struct ScopedFd {
  int fd;
  ~ScopedFd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads the whole value file; 0 or an errno.
int ReadValueFile(int dirFd, const std::string& fileName, std::string& data) {
  ScopedFd file{::openat(dirFd, fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)};
  if (file.fd < 0) return errno;
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EISDIR;
  if (static_cast<uint64_t>(st.st_size) > kRegistryValueMaxBytes) return EFBIG;
  data.clear();
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(file.fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    data.append(chunk, static_cast<size_t>(n));
    if (data.size() > kRegistryValueMaxBytes) return EFBIG;
  }
  return 0;
}

}  // namespace

RegistryKey::~RegistryKey() { Close(); }

void RegistryKey::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int RegistryKey::Open(const std::string& registryRoot, const std::string& rootName,
                      const std::string& keyPath) {
  Close();
  if (!IsPlainName(rootName)) return EINVAL;
  int fd = ::open((registryRoot + "/" + rootName).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  size_t start = 0;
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
  for (const auto& kind : kKinds) {
    std::string data;
    const int rc = ReadValueFile(fd_, name + kind.suffix, data);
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
