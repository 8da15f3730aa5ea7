#include "farcall/store/data_directory_lock.h"

#include <cstring>

#include "hostservices/applog.h"

namespace farcall {

const char kDataDirectoryLockName[] = "agent.lock";

std::string DataDirectoryInUseText(const std::string& dataDirectory,
                                   const platform::LockHolder& holder) {
  std::string who = holder.pid > 0 ? "the agent of process " + std::to_string(holder.pid)
                                   : std::string("another agent");
  if (holder.otherNamespace) who += " in another PID namespace";
  return "The data directory " + dataDirectory + " is in use by " + who +
         "; a second agent does not start";
}

bool LockDataDirectory(platform::DirectoryLock& lock, const std::string& dataDirectory,
                       const char* function) {
  platform::LockState state = platform::LockState::kFree;
  platform::LockHolder holder;
  int error = 0;
  if (lock.Acquire(dataDirectory, dataDirectory + kDataDirectoryLockName, state, holder, error)) {
    return true;
  }
  if (state == platform::LockState::kHeld) {
    TL_LOG_EVENT(tl::Event(tl::LogEvent::kStartRefused), function, 'E', "%s",
                 DataDirectoryInUseText(dataDirectory, holder).c_str());
  } else {
    TL_LOG_EVENT(tl::Event(tl::LogEvent::kStartRefused), function, 'E',
                 "Cannot lock the data directory %s (%s); the agent does not start",
                 dataDirectory.c_str(), std::strerror(error));
  }
  return false;
}

platform::LockState DataDirectoryHolder(const std::string& dataDirectory,
                                        platform::LockHolder& holder, int& error) {
  return platform::QueryDirectoryLock(dataDirectory, dataDirectory + kDataDirectoryLockName,
                                      holder, error);
}

}  // namespace farcall
