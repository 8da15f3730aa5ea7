// Initialisation before the loop: the directory layout under the common application-data folder.
#include "farcall/farcallagent/data_directory.h"
#include "farcall/farcallagent/farcall_agent.h"
#include "hostservices/applog.h"
#include "hostservices/folders.h"
#include "platform/text_conversion.h"

bool CFarcallAgent::InitFarcallAgent() {
  static const char kFn[] = "CFarcallAgent::InitFarcallAgent";
  dataDirectory_ = farcall::FeedbackDataDirectory();
  outboundDirectory_ = dataDirectory_ + L"outbound" + L"/";
  const std::wstring moduleDataDirectory = dataDirectory_ + L"moduledata" + L"/";
  historyFilePath_ = dataDirectory_ + L"history";
  configFilePath_ = dataDirectory_ + L"config";
  configurationFilePath_ = dataDirectory_ + farcall::kConfigurationFileName;

  const std::wstring* const ordered[] = {&moduleDataDirectory, &dataDirectory_, &outboundDirectory_};
  for (const std::wstring* dir : ordered) {
    if (!tl::MakeSureDirectoryPathExists(*dir)) {
      TL_LOG(kFn, 'E', "Failed to create %s Directory", platform::WideToUtf8(*dir).c_str());
      return false;
    }
  }
  tl::KeepModuleFilesPrivate({outboundDirectory_, RejectedDirectory()}, {historyFilePath_});
  tl::RemoveStagingLeftovers({dataDirectory_, outboundDirectory_});
  LoadSettingsFromXmlFile();
  LoadIntervalOverrides();
  // Identifiers, the status file and the first payload arrive with their own changes.
  if (serviceDisabled_) return true;  // a disabled service loads no history
  LoadFileToMap(historyFilePath_, historyMap_);  // a missing history is no error
  CheckHistorySequenceNumber();
  CheckHistoryLastPost();
  CheckHistoryVersion();
  return true;
}
