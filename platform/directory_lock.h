// A lock a process holds on a directory for its whole life: an exclusive flock on the directory's
// own descriptor, so that deleting or replacing a file in it cannot drop the lock, and a
// directory renamed, copied over or replaced under the holder is noticed (StillHeld). The kernel
// drops the lock when the process ends, however it ends. A small file in the directory records
// the holder's process id and PID namespace for messages only; the lock works without it.
#ifndef PLATFORM_DIRECTORY_LOCK_H
#define PLATFORM_DIRECTORY_LOCK_H

#include <string>

#include "platform/unique_fd.h"

namespace platform {

enum class LockState {
  kFree,     // nobody holds it (or the directory does not exist)
  kHeld,     // another holder has it
  kUnknown,  // the directory cannot be opened or asked
};

struct LockHolder {
  int pid = 0;                  // the holder's process id as it sees it; 0 when not known
  bool otherNamespace = false;  // the holder runs in another PID namespace: `pid` is its own
};

class DirectoryLock {
 public:
  // Takes the lock of `directory` and records this process in `holderFile` (made 0600, never
  // through a link). True when this object holds it (at once when it already did). False with
  // `state` kHeld and `holder` the holder, or kUnknown with `error` an errno value when the
  // directory cannot be opened or locked.
  bool Acquire(const std::string& directory, const std::string& holderFile, LockState& state,
               LockHolder& holder, int& error);
  // True while `directory` still names the directory locked: false once it was renamed, removed
  // or replaced (the lock then protects nothing that name reaches).
  bool StillHeld(const std::string& directory) const;
  bool Held() const { return fd_.get() >= 0; }
  void Release() { fd_.Reset(); }

 private:
  UniqueFd fd_;
};

// Whether someone holds the lock on `directory`, without taking it (only where the kernel's lock
// table cannot be read is a shared lock taken for a moment): kHeld with the holder, kFree, or
// kUnknown with `error` an errno value.
LockState QueryDirectoryLock(const std::string& directory, const std::string& holderFile,
                             LockHolder& holder, int& error);

}  // namespace platform

#endif
