// A lock on a file that a process holds for as long as it keeps the lock object. The kernel drops
// it when the process ends, however it ends, so a killed holder never blocks the next one. Two
// holders in one process exclude each other as well.
#ifndef PLATFORM_PROCESS_LOCK_H
#define PLATFORM_PROCESS_LOCK_H

#include <string>

#include "platform/unique_fd.h"

namespace platform {

enum class LockState {
  kFree,     // nobody holds it (or the file does not exist)
  kHeld,     // another holder has it
  kUnknown,  // the file cannot be opened or asked
};

class ProcessLock {
 public:
  // Opens `path` (made 0600 when missing, never through a link) and takes the lock, recording
  // this process's id in the file; true when this object holds it (at once when it already did).
  // False with `state` kHeld and `holder` the holder's process id (0 when it has not recorded it
  // yet), or kUnknown with `error` an errno value when the file cannot be had.
  bool Acquire(const std::string& path, LockState& state, int& holder, int& error);
  bool Held() const { return fd_.get() >= 0; }
  void Release() { fd_.Reset(); }

 private:
  UniqueFd fd_;
};

// Whether someone holds the lock on `path`, without taking it even for a moment: kHeld with the
// holder's process id (0 when not recorded), kFree, or kUnknown with `error` an errno value.
LockState QueryProcessLock(const std::string& path, int& holder, int& error);

}  // namespace platform

#endif
