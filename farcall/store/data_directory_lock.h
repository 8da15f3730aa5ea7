// One agent per data directory: the lock an agent holds on its data directory for its whole life
// (on the directory's own descriptor: deleting or replacing a file in it never drops it), and who
// holds it, for the agent's refusal and for tlhost.
#ifndef FARCALL_STORE_DATA_DIRECTORY_LOCK_H
#define FARCALL_STORE_DATA_DIRECTORY_LOCK_H

#include <string>

#include "platform/directory_lock.h"

namespace farcall {

// The file in the data directory that records the holder's process id (for messages only).
extern const char kDataDirectoryLockName[];

// The sentence a second agent on `dataDirectory` is refused with; a holder pid 0 when not known.
std::string DataDirectoryInUseText(const std::string& dataDirectory,
                                   const platform::LockHolder& holder);

// Takes the lock of `dataDirectory` (with its trailing separator) into `lock`. False, with one
// 'E' line under `function`, when another agent holds it or the directory cannot be locked: the
// agent must not start then, or two would post the same reports.
bool LockDataDirectory(platform::DirectoryLock& lock, const std::string& dataDirectory,
                       const char* function);

// Whether an agent holds `dataDirectory`, without taking the lock: as
// platform::QueryDirectoryLock.
platform::LockState DataDirectoryHolder(const std::string& dataDirectory,
                                        platform::LockHolder& holder, int& error);

}  // namespace farcall

#endif
