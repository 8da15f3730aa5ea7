/*
 * Takes and queries a whole-file write lock that lasts as long as its open descriptor. Acquiring
 * opens the file, locks it without waiting, records the process id, and only then hands the
 * descriptor to the object, so an early return closes it. Querying asks the kernel through a
 * descriptor of its own.
 */
#include "platform/process_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace platform {
namespace {

// Open-file-description locks: unlike classic record locks they exclude two opens in one process,
// and closing another descriptor of the file does not drop them.
struct flock WholeFile(short type) {
  // The zeroing matters: the kernel rejects open-file-description requests whose l_pid is not 0. A
  // length of 0 reaches to the end of the file, however far it grows.
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return lock;
}

int RecordedHolder(int fd) {
  char text[24] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return 0;
  char* end = nullptr;
  const long pid = std::strtol(text, &end, 10);
  return (pid > 0 && pid <= 0x7FFFFFFF && (*end == '\n' || *end == '\0')) ? static_cast<int>(pid)
                                                                          : 0;
}

}  // namespace

bool ProcessLock::Acquire(const std::string& path, LockState& state, int& holder, int& error) {
  state = LockState::kFree;
  holder = 0;
  error = 0;
  if (Held()) return true;
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    error = errno;
    state = LockState::kUnknown;
    return false;
  }
  struct flock lock = WholeFile(F_WRLCK);
  if (::fcntl(fd.get(), F_OFD_SETLK, &lock) != 0) {
    error = errno;
    state = (error == EAGAIN || error == EACCES) ? LockState::kHeld : LockState::kUnknown;
    if (state == LockState::kHeld) holder = RecordedHolder(fd.get());
    return false;
  }
  // Written only once the lock is held, so a losing process cannot wipe the holder's id.
  char text[24];
  const int length = std::snprintf(text, sizeof text, "%d\n", static_cast<int>(::getpid()));
  // The recorded id only names the holder in messages; the lock works without it.
  if (::ftruncate(fd.get(), 0) != 0 || ::pwrite(fd.get(), text, static_cast<size_t>(length), 0) < 0) {
    // Acquire still answers true after this, so a nonzero error alone does not mean failure.
    error = errno;
  }
  fd_.Reset(fd.Release());
  return true;
}

LockState QueryProcessLock(const std::string& path, int& holder, int& error) {
  holder = 0;
  error = 0;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    error = errno;
    return error == ENOENT ? LockState::kFree : LockState::kUnknown;
  }
  // A write lock conflicts with any other lock, so this probe finds every kind of holder; the
  // kernel sets l_type to F_UNLCK when nothing stands in the way.
  struct flock lock = WholeFile(F_WRLCK);
  if (::fcntl(fd.get(), F_OFD_GETLK, &lock) != 0) {
    error = errno;
    return LockState::kUnknown;
  }
  if (lock.l_type == F_UNLCK) return LockState::kFree;
  holder = RecordedHolder(fd.get());
  return LockState::kHeld;
}

}  // namespace platform
