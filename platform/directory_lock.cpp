#include "platform/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace platform {
namespace {

// The inode of a process's PID namespace; 0 when it cannot be had.
unsigned long long PidNamespaceOf(const std::string& process) {
  struct stat st {};
  const std::string path = "/proc/" + process + "/ns/pid";
  return ::stat(path.c_str(), &st) == 0 ? static_cast<unsigned long long>(st.st_ino) : 0;
}
unsigned long long PidNamespaceOf(int pid) { return PidNamespaceOf(std::to_string(pid)); }
unsigned long long OwnPidNamespace() { return PidNamespaceOf(std::string("self")); }

// "pid\npidns:N\n": the first line is all that earlier readers took.
struct Recorded {
  int pid = 0;
  unsigned long long pidNamespace = 0;
};

Recorded ReadRecorded(const std::string& holderFile) {
  Recorded recorded;
  const UniqueFd fd(::open(holderFile.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return recorded;
  char text[64] = {};
  const ssize_t n = ::pread(fd.get(), text, sizeof text - 1, 0);
  if (n <= 0) return recorded;
  char* end = nullptr;
  const long pid = std::strtol(text, &end, 10);
  if (pid > 0 && pid <= 0x7FFFFFFF && (*end == '\n' || *end == '\0')) {
    recorded.pid = static_cast<int>(pid);
  }
  if (*end == '\n' && std::string(end + 1).rfind("pidns:", 0) == 0) {
    recorded.pidNamespace = std::strtoull(end + 7, nullptr, 10);
  }
  return recorded;
}

enum class Listed { kHeld, kNotListed, kUnreadable };

// The kernel's lock table: an exclusive flock on the directory's inode, with its holder as this
// process's PID namespace sees it (0 when the holder is not visible here: another namespace).
Listed ListedHolder(const struct stat& dir, int& pid) {
  std::ifstream locks("/proc/locks");
  if (!locks) return Listed::kUnreadable;
  char wanted[64];
  std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(dir.st_dev), minor(dir.st_dev),
                static_cast<unsigned long long>(dir.st_ino));
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") != std::string::npos) continue;  // a waiter, not a holder
    if (line.find(" FLOCK ") == std::string::npos || line.find(" WRITE ") == std::string::npos) {
      continue;
    }
    const size_t at = line.find(std::string(" ") + wanted + " ");
    if (at == std::string::npos) continue;
    // "1: FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> 0 EOF"
    const size_t pidStart = line.rfind(' ', at - 1);
    pid = pidStart == std::string::npos ? 0 : std::atoi(line.c_str() + pidStart + 1);
    return Listed::kHeld;
  }
  return Listed::kNotListed;
}

}  // namespace

bool DirectoryLock::Acquire(const std::string& directory, const std::string& holderFile,
                            LockState& state, LockHolder& holder, int& error) {
  state = LockState::kFree;
  holder = LockHolder();
  error = 0;
  if (Held()) return true;
  UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) {
    error = errno;
    state = LockState::kUnknown;
    return false;
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    error = errno;
    if (error == EWOULDBLOCK) {
      state = QueryDirectoryLock(directory, holderFile, holder, error);
      if (state == LockState::kFree) state = LockState::kHeld;  // it went meanwhile: still refused
      error = EWOULDBLOCK;
    } else {
      state = LockState::kUnknown;
    }
    return false;
  }
  // The record only names the holder in messages; the lock works without it.
  const UniqueFd record(
      ::open(holderFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
             0600));
  if (record.get() >= 0) {
    char text[64];
    const int length = std::snprintf(text, sizeof text, "%d\npidns:%llu\n",
                                     static_cast<int>(::getpid()), OwnPidNamespace());
    if (::write(record.get(), text, static_cast<size_t>(length)) < 0) error = errno;
  }
  fd_.Reset(fd.Release());
  return true;
}

bool DirectoryLock::StillHeld(const std::string& directory) const {
  struct stat held {};
  struct stat named {};
  if (!Held() || ::fstat(fd_.get(), &held) != 0) return false;
  if (::stat(directory.c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

LockState QueryDirectoryLock(const std::string& directory, const std::string& holderFile,
                             LockHolder& holder, int& error) {
  holder = LockHolder();
  error = 0;
  struct stat dir {};
  if (::stat(directory.c_str(), &dir) != 0) {
    error = errno;
    return error == ENOENT ? LockState::kFree : LockState::kUnknown;
  }
  const Recorded recorded = ReadRecorded(holderFile);
  int listed = 0;
  switch (ListedHolder(dir, listed)) {
    case Listed::kHeld:
      if (listed > 0) {
        // Its id as this namespace sees it; a holder in a namespace below this one (a
        // container) is said to be there.
        holder.pid = listed;
        holder.otherNamespace = PidNamespaceOf(listed) != OwnPidNamespace();
      } else {
        // Not visible from here: the holder runs in a PID namespace of its own, and only its own
        // id for itself is known.
        holder.pid = recorded.pid;
        holder.otherNamespace = recorded.pid > 0;
      }
      return LockState::kHeld;
    case Listed::kNotListed:
    case Listed::kUnreadable:
      break;
  }
  // No entry found (a file system whose device numbers the table shows otherwise): ask the lock.
  const UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) {
    error = errno;
    return LockState::kUnknown;
  }
  if (::flock(fd.get(), LOCK_SH | LOCK_NB) == 0) {
    ::flock(fd.get(), LOCK_UN);
    return LockState::kFree;
  }
  if (errno != EWOULDBLOCK) {
    error = errno;
    return LockState::kUnknown;
  }
  holder.pid = recorded.pid;
  const unsigned long long own = OwnPidNamespace();
  holder.otherNamespace = recorded.pidNamespace != 0 && own != 0 && recorded.pidNamespace != own;
  return LockState::kHeld;
}

}  // namespace platform
