#include "hostservices/folders.h"

#include "hostservices/settings.h"
#include "hostservices/status_codes.h"
#include "platform/text_conversion.h"

namespace tl {

uint32_t GetCSIDLPath(int csidl, std::wstring& path) {
  if (csidl != kCsidlCommonAppData) return kErrNotFound;
  std::string folder = LoadHostSettings().programData;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  path = platform::Utf8ToWide(folder);
  return kOk;
}

bool MakeSureDirectoryPathExists(const std::wstring& path) {
  std::string p = platform::WideToUtf8(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return platform::MakeDirectories(p);
}

Directory::Directory(uint32_t& result, const std::wstring& path) {
  result = reader_.Open(platform::WideToUtf8(path)) == 0 ? kOk : kErrNotFound;
}

uint32_t Directory::ReadDir(std::wstring& name) {
  std::string entry;
  if (!reader_.Next(entry)) return kErrNotFound;
  name = platform::Utf8ToWide(entry);
  return kOk;
}

}  // namespace tl
