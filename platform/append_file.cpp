#include "platform/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/regular_file.h"
#include "platform/unique_fd.h"

namespace platform {

int AppendSynced(const std::string& path, const std::string& data) {
  // Non-blocking, so a FIFO under the name cannot hang the open before it is refused.
  const UniqueFd fd(open(path.c_str(),
                         O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK |
                             O_NOCTTY,
                         0600));
  if (fd.get() < 0) return errno;
  if (const int kind = CheckRegularFile(fd.get()); kind != 0) return kind;
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd.get(), data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    done += static_cast<size_t>(n);
  }
  return fsync(fd.get()) == 0 ? 0 : errno;
}

int RegularFileSize(const std::string& path, uint64_t& size) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  size = static_cast<uint64_t>(st.st_size);
  return 0;
}

}  // namespace platform
