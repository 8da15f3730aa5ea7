#include "platform/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/regular_file.h"
#include "platform/unique_fd.h"

namespace platform {

int AppendSynced(const std::string& path, const std::string& data) {
  // Non-blocking, so a FIFO under the name cannot hang the open before it is refused. Read access
  // is for the last byte of what is there.
  const UniqueFd fd(open(path.c_str(),
                         O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                         0600));
  if (fd.get() < 0) return errno;
  if (const int kind = CheckRegularFile(fd.get()); kind != 0) return kind;
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return errno;
  const off_t before = st.st_size;
  // A line cut by a crash before its sync stays cut, but the new one starts on a line of its own.
  char last = '\n';
  if (before > 0 && pread(fd.get(), &last, 1, before - 1) != 1) return errno != 0 ? errno : EIO;
  const std::string text = last == '\n' ? data : '\n' + data;
  size_t done = 0;
  int rc = 0;
  while (rc == 0 && done < text.size()) {
    const ssize_t n = write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) rc = errno;
    else if (n == 0) rc = EIO;
    else done += static_cast<size_t>(n);
  }
  if (rc == 0 && fsync(fd.get()) != 0) rc = errno;
  // Whole or not at all: a part written before a full disk stopped it is taken back.
  if (rc != 0 && ftruncate(fd.get(), before) == 0) fsync(fd.get());
  return rc;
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
