#include "farcall/farcallagent/data_directory.h"

#include "hostservices/folders.h"

namespace farcall {

const wchar_t kConfigurationFileName[] = L"CustomerExperience_Feedback.xml";
const wchar_t kHistoryFileName[] = L"history";
const wchar_t kIntervalOverrideFileName[] = L"config";
const wchar_t kOutboundDirectoryName[] = L"outbound";
const wchar_t kRejectedDirectoryName[] = L"rejected";

std::wstring FeedbackDataDirectory() {
  std::wstring common;
  tl::GetCSIDLPath(tl::kCsidlCommonAppData, common);
  return common + L"/Orvane/Orvane Tessalink Client/CustomerExperienceFeedback/";
}

}  // namespace farcall
