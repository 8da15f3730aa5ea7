// Initialisation before the loop: the directory layout, the configuration, the identifiers, the
// status file of a disabled service, the history and the first payload.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "farcall/store/data_directory.h"
#include "farcall/farcallagent/farcall_agent.h"
#include "hostservices/applog.h"
#include "hostservices/message_table.h"
#include "hostservices/url_origin.h"
#include "platform/text_conversion.h"

namespace {

const char kFn[] = "CFarcallAgent::InitFarcallAgent";
const char kDefaultMachineIdText[] = "DefaultMachineID";
const char kUnknownUdid[] = "Unknown";

// The status file sits where sibling modules may write: it is created or emptied only as a
// regular file of its own, never through a link another user planted, and never waited on.
bool CreateStatusFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                        0644);
  if (fd < 0) return false;
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return regular;
}

// Failures of the history's read that mean there is no history to keep: no file, or something
// that is not a regular file under its name.
bool IsNoHistory(int error) { return error == ENOENT || error == EISDIR || error == EINVAL; }

}  // namespace

bool CFarcallAgent::InitFarcallAgent() {
  store_.SetLayout(farcall::FeedbackDataDirectory());
  const std::string statusFile =
      platform::WideToName(store_.ModuleDataDirectory() + farcall::kDisableFileName);
  // The lock, and whatever an agent that ended early left undone, finished or undone.
  if (!store_.Open(kFn)) return false;
  LoadSettingsFromXmlFile();
  LoadIntervalOverrides();

  if (!GetMachineID(machineId_)) {
    SHA1Hash(kDefaultMachineIdText, machineId_);
    TL_LOG(kFn, 'W', "Unable to retrieve machineID, using default: %s", machineId_.c_str());
  }
  if (!GetUDID(udid_)) {
    udid_ = kUnknownUdid;
    TL_LOG(kFn, 'W', "Unable to retrieve UDID");
  }

  // The status file exists exactly while the configuration disables the service.
  if (serviceDisabled_) {
    if (!CreateStatusFile(statusFile)) {
      TL_LOG(kFn, 'E', "Failed to create farcall status file");
      return false;
    }
    // A disabled service loads no history and builds no payload; its history starts afresh.
    historyMayBeSaved_ = true;
    return true;
  }
  if (::unlink(statusFile.c_str()) != 0 && errno != ENOENT) {
    TL_LOG(kFn, 'E', "Failed to remove farcall status file");
    return false;
  }

  int historyError = 0;
  if (!LoadFileToMap(store_.HistoryPath(), store_.History(), &historyError) &&
      !IsNoHistory(historyError)) {
    // Starting from defaults would write them over it: an early report, dumps sent again.
    TL_LOG(kFn, 'E', "The history file %s cannot be read (%s); it is kept as it is",
           platform::WideToUtf8(store_.HistoryPath()).c_str(), std::strerror(historyError));
    return false;
  }
  CheckHistorySequenceNumber();
  CheckHistoryLastPost();
  tl::CAppLog::LogMessage(tl::kMsgFeedbackStarted, "Enabled", machineId_.c_str(),
                          customerId_.c_str(),
                          tl::PrintableOrigin(platform::WideToUtf8(feedbackServerUrl_)).c_str(),
                          crashReportsEnabled_ ? "Yes" : "No", crashCheckInterval_,
                          feedbackInterval_, store_.Sequence());
  CheckHistoryVersion();
  if (!InitFarcallPayload()) return false;
  historyMayBeSaved_ = true;  // only a start that succeeded may change the history file
  return true;
}
