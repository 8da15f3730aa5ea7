#include "farcall/farcallagent/data_directory.h"

#include "hostservices/folders.h"

namespace farcall {

const wchar_t kConfigurationFileName[] = L"CustomerExperience_Feedback.xml";

std::wstring FeedbackDataDirectory() {
  std::wstring common;
  tl::GetCSIDLPath(tl::kCsidlCommonAppData, common);
  return common + L"/Orvane/Orvane Tessalink Client/CustomerExperienceFeedback/";
}

}  // namespace farcall
