// Initialisation before the loop: the directory layout, the configuration, the identifiers, the
// status file of a disabled service, the history and the first payload.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "farcall/store/data_directory.h"
#include "farcall/store/data_directory_lock.h"
#include "farcall/store/sent_ledger.h"
#include "farcall/farcallagent/farcall_agent.h"
#include "hostservices/applog.h"
#include "hostservices/folders.h"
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
  dataDirectory_ = farcall::FeedbackDataDirectory();
  outboundDirectory_ = dataDirectory_ + farcall::kOutboundDirectoryName + L"/";
  const std::wstring moduleDataDirectory =
      dataDirectory_ + farcall::kModuleDataDirectoryName + L"/";
  historyFilePath_ = dataDirectory_ + farcall::kHistoryFileName;
  configFilePath_ = dataDirectory_ + farcall::kIntervalOverrideFileName;
  configurationFilePath_ = dataDirectory_ + farcall::kConfigurationFileName;
  const std::string statusFile =
      platform::WideToName(moduleDataDirectory + farcall::kDisableFileName);

  const std::wstring* const ordered[] = {&moduleDataDirectory, &dataDirectory_, &outboundDirectory_};
  for (const std::wstring* dir : ordered) {
    if (!tl::MakeSureDirectoryPathExists(*dir)) {
      TL_LOG(kFn, 'E', "Failed to create %s Directory", platform::WideToUtf8(*dir).c_str());
      return false;
    }
  }
  if (!farcall::LockDataDirectory(dataDirectoryLock_, platform::WideToName(dataDirectory_), kFn)) {
    return false;
  }
  tl::KeepModuleFilesPrivate(
      {outboundDirectory_, RejectedDirectory()},
      {historyFilePath_, dataDirectory_ + platform::NameToWide(farcall::kSentLedgerName),
       dataDirectory_ + platform::NameToWide(farcall::kSentLedgerRotatedName)});
  tl::RemoveStagingLeftovers({dataDirectory_, outboundDirectory_});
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
  if (!LoadFileToMap(historyFilePath_, historyMap_, &historyError) && !IsNoHistory(historyError)) {
    // Starting from defaults would write them over it: an early report, dumps sent again.
    TL_LOG(kFn, 'E', "The history file %s cannot be read (%s); it is kept as it is",
           platform::WideToUtf8(historyFilePath_).c_str(), std::strerror(historyError));
    return false;
  }
  CheckHistorySequenceNumber();
  CheckHistoryLastPost();
  tl::CAppLog::LogMessage(tl::kMsgFeedbackStarted, "Enabled", machineId_.c_str(),
                          customerId_.c_str(),
                          tl::PrintableOrigin(platform::WideToUtf8(feedbackServerUrl_)).c_str(),
                          crashReportsEnabled_ ? "Yes" : "No", crashCheckInterval_,
                          feedbackInterval_, sequenceNumber_);
  CheckHistoryVersion();
  if (!InitFarcallPayload()) return false;
  historyMayBeSaved_ = true;  // only a start that succeeded may change the history file
  return true;
}
