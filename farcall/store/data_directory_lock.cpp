#include "farcall/store/data_directory_lock.h"

#include <cstring>

#include "hostservices/applog.h"

namespace farcall {

const char kDataDirectoryLockName[] = "agent.lock";

std::string DataDirectoryInUseText(const std::string& dataDirectory, int holder) {
  const std::string who =
      holder > 0 ? "the agent of process " + std::to_string(holder) : std::string("another agent");
  return "The data directory " + dataDirectory + " is in use by " + who +
         "; a second agent does not start";
}

bool LockDataDirectory(platform::ProcessLock& lock, const std::string& dataDirectory,
                       const char* function) {
  platform::LockState state = platform::LockState::kFree;
  int holder = 0;
  int error = 0;
  if (lock.Acquire(dataDirectory + kDataDirectoryLockName, state, holder, error)) return true;
  if (state == platform::LockState::kHeld) {
    TL_LOG(function, 'E', "%s", DataDirectoryInUseText(dataDirectory, holder).c_str());
  } else {
    TL_LOG(function, 'E', "Cannot lock the data directory %s (%s); the agent does not start",
           dataDirectory.c_str(), std::strerror(error));
  }
  return false;
}

platform::LockState DataDirectoryHolder(const std::string& dataDirectory, int& holder, int& error) {
  return platform::QueryProcessLock(dataDirectory + kDataDirectoryLockName, holder, error);
}

}  // namespace farcall
