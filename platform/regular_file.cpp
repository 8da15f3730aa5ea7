/*
 * Opens and reads files, checking the type on the open descriptor so that the file checked is the
 * one read. The openers report failure through errno, while the readers return it.
 */
#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unique_fd.h"

namespace platform {

int CheckRegularFile(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return errno;
  if (S_ISREG(st.st_mode)) return 0;
  return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
}

int OpenRegularFileAt(int dirFd, const std::string& path, Links links) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang before the type check could
  // refuse it.
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY |
                    (links == Links::Refuse ? O_NOFOLLOW : 0);
  int fd;
  do {
    fd = openat(dirFd, path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  if (const int rc = CheckRegularFile(fd); rc != 0) {
    close(fd);
    // Set after close, which may itself change errno.
    errno = rc;
    return -1;
  }
  return fd;
}

int ReadFully(int fd, char* buffer, size_t size, size_t& got) {
  got = 0;
  while (got < size) {
    const ssize_t n = read(fd, buffer + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return 0;
}

int ReadRegularFileAt(int dirFd, const std::string& path, size_t limit, std::string& data,
                      Links links) {
  const UniqueFd fd(OpenRegularFileAt(dirFd, path, links));
  if (fd.get() < 0) return errno;
  data.clear();
  char chunk[4096];
  for (;;) {
    size_t n = 0;
    if (const int rc = ReadFully(fd.get(), chunk, sizeof chunk, n); rc != 0) return rc;
    // data never exceeds limit, so the subtraction cannot wrap. With a limit of 64, a 64-byte file
    // passes and a 65-byte one gives EFBIG.
    if (n > limit - data.size()) return EFBIG;
    data.append(chunk, n);
    // Only a short chunk proves the end: a file of exactly 4096 bytes takes a second round that
    // reads nothing.
    if (n < sizeof chunk) return 0;
  }
}

int OpenRegularFile(const std::string& path, Links links) {
  return OpenRegularFileAt(AT_FDCWD, path, links);
}

int ReadRegularFile(const std::string& path, size_t limit, std::string& data, Links links) {
  return ReadRegularFileAt(AT_FDCWD, path, limit, data, links);
}

}  // namespace platform
