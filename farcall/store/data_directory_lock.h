// One agent per data directory: the lock an agent holds on its data directory for its whole life,
// and who holds it, for the agent's refusal and for tlhost.
#ifndef FARCALL_STORE_DATA_DIRECTORY_LOCK_H
#define FARCALL_STORE_DATA_DIRECTORY_LOCK_H

#include <string>

#include "platform/process_lock.h"

namespace farcall {

// The lock file in the data directory; it holds the holder's process id.
extern const char kDataDirectoryLockName[];

// The sentence a second agent on `dataDirectory` is refused with; `holder` 0 when not known.
std::string DataDirectoryInUseText(const std::string& dataDirectory, int holder);

// Takes the lock of `dataDirectory` (with its trailing separator) into `lock`. False, with one
// 'E' line under `function`, when another agent holds it or the lock file cannot be had: the
// agent must not start then, or two would post the same reports.
bool LockDataDirectory(platform::ProcessLock& lock, const std::string& dataDirectory,
                       const char* function);

// Whether an agent holds `dataDirectory`, without taking the lock: as platform::QueryProcessLock.
platform::LockState DataDirectoryHolder(const std::string& dataDirectory, int& holder, int& error);

}  // namespace farcall

#endif
