#include "platform/exclusive_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

namespace platform {
namespace {

int OpenRetrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

ExclusiveFile::~ExclusiveFile() { Close(); }

void ExclusiveFile::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

int ExclusiveFile::Open(const std::string& path, FileAccess access, FileDisposition disposition,
                        bool* existed, Links links) {
  Close();
  // O_NONBLOCK: a FIFO under the name must not hang the open; it is refused below anyway.
  const int base = (access == FileAccess::Read ? O_RDONLY : O_WRONLY) | O_CLOEXEC | O_NONBLOCK |
                   O_NOCTTY | (links == Links::Refuse ? O_NOFOLLOW : 0);
  bool wasThere = true;
  int fd = -1;
  if (disposition == FileDisposition::CreateNew) {
    fd = OpenRetrying(path.c_str(), base | O_CREAT | O_EXCL, 0644);
    wasThere = fd < 0 && errno == EEXIST;
  } else {
    // Never O_TRUNC here: the lock must be ours before anything is cut.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
      // Plain open and exclusive create take turns, so of two processes racing for a missing name
      // only the one that made it reports it as new. Eight rounds bound the loop when the name
      // keeps appearing and vanishing.
      fd = OpenRetrying(path.c_str(), base, 0);
      if (fd >= 0 || errno != ENOENT || disposition == FileDisposition::OpenExisting) break;
      fd = OpenRetrying(path.c_str(), base | O_CREAT | O_EXCL, 0644);
      if (fd >= 0) wasThere = false;
      else if (errno != EEXIST) break;  // EEXIST: someone created it meanwhile; open that one
    }
  }
  if (fd < 0) return errno;
  if (existed != nullptr) *existed = wasThere;

  if (const int rc = CheckRegularFile(fd); rc != 0) {
    close(fd);
    return rc;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // The error is saved before close, which may overwrite errno.
    const int rc = errno == EWOULDBLOCK ? kSharingViolation : errno;
    close(fd);
    return rc;
  }
  if (disposition == FileDisposition::CreateAlways && wasThere && ftruncate(fd, 0) != 0) {
    const int rc = errno;
    close(fd);
    return rc;
  }
  // The member is set only once every step has passed, so a failed Open leaves the object closed.
  fd_ = fd;
  return 0;
}

int ExclusiveFile::Size(uint64_t& size) const {
  struct stat st {};
  // On a closed object the descriptor is -1 and fstat fails with EBADF.
  if (fstat(fd_, &st) != 0) return errno;
  size = static_cast<uint64_t>(st.st_size);
  return 0;
}

int ExclusiveFile::Read(char* buffer, size_t size, size_t& got) {
  return ReadFully(fd_, buffer, size, got);
}

namespace {

// Bytes read at a time when each piece is looked at: a piece stays in the cache between its read
// and its use.
constexpr size_t kObservedPiece = 256 * 1024;

}  // namespace

int ExclusiveFile::ReadWhole(size_t limit, FileContent& content, FileIdentity& identity,
                             const std::function<void(const char*, size_t)>& eachPiece) {
  content = FileContent();
  if (const int rc = GetFileIdentity(fd_, identity); rc != 0) return rc;
  if (identity.size > limit) return EFBIG;
  // One byte more than the size: a file that grew shows it, and nothing past that is read.
  const size_t size = static_cast<size_t>(identity.size);
  content.bytes = AllocateBytes(size + 1);
  if (!content.bytes) return ENOMEM;
  size_t got = 0;
  int read = 0;
  if (!eachPiece) {
    read = ReadFully(fd_, content.bytes.get(), size + 1, got);
  } else {
    // The last piece asks for the byte past the size too, which a file that grew fills.
    while (read == 0 && got <= size) {
      const size_t want = std::min(kObservedPiece, size + 1 - got);
      size_t n = 0;
      read = ReadFully(fd_, content.bytes.get() + got, want, n);
      if (read == 0 && n != 0) eachPiece(content.bytes.get() + got, n);
      got += n;
      if (n < want) break;
    }
  }
  content.size = got;
  if (read != 0) return read;
  FileIdentity after;
  if (const int rc = GetFileIdentity(fd_, after); rc != 0) return rc;
  if (got != size || !(after == identity)) return ESTALE;
  return 0;
}

int ExclusiveFile::Write(const char* data, size_t size, size_t& written) {
  written = 0;
  while (written < size) {
    const ssize_t n = write(fd_, data + written, size - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A short write is no error: the next round goes on from the first byte not yet taken.
    written += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace platform
