#include "farcall/store/data_directory.h"

#include "hostservices/folders.h"

namespace farcall {

std::wstring FeedbackDataDirectory() {
  std::wstring common;
  tl::GetCSIDLPath(tl::kCsidlCommonAppData, common);
  return common + L"/" + kDataDirectoryUnderCommonAppData;
}

}  // namespace farcall
