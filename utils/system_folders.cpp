// The Windows-only lookups, answered with their Linux stand-ins or documented fallbacks.
#include <cwctype>

#include "farcall/tl_utils.h"
#include "hostservices/folders.h"
#include "platform/os_info.h"
#include "utils/no_throw.h"

namespace TLRuntime {
namespace Utils {
namespace {

std::wstring Lowered(const std::wstring& text) {
  std::wstring lowered(text);
  for (wchar_t& c : lowered) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return lowered;
}

}  // namespace

std::wstring GetWindowsDirectoryPath() {
  return utils_internal::NoThrow(std::wstring(), [] { return std::wstring(L"c:\\windows"); });
}

// Falls back to a fixed path when the folder lookup fails, and does not create the folder;
// GetAllUsersAppDataPath reports that failure instead.
std::wstring GetProgramDataPath() {
  return utils_internal::NoThrow(std::wstring(), [] {
    std::wstring path;
    if (tl::GetCSIDLPath(tl::kCsidlCommonAppData, path) != 0) return std::wstring(L"c:\\ProgramData");
    return path;
  });
}

// True only once the folder is known and MakeSureDirectoryPathExists has succeeded; on false
// `path` keeps its old value.
bool GetAllUsersAppDataPath(std::wstring& path) {
  return utils_internal::NoThrow(false, [&] {
    std::wstring folder;
    if (tl::GetCSIDLPath(tl::kCsidlCommonAppData, folder) != 0) return false;
    if (!tl::MakeSureDirectoryPathExists(folder)) return false;
    path = folder;
    return true;
  });
}

bool IsOs_Wow64() { return platform::IsMachine64Bit(); }

// Compares the text before the last backslash, ignoring case: "C:\Windows\SysWOW64\a.exe" matches,
// a file one directory deeper does not. Without a backslash the whole text is compared, and a
// forward slash does not separate.
bool IsProcessFromSysWOW64Dir(const std::wstring& path) {
  return utils_internal::NoThrow(false, [&] {
    const size_t cut = path.rfind(L'\\');
    const std::wstring directory = cut == std::wstring::npos ? path : path.substr(0, cut);
    return Lowered(directory) == Lowered(GetWindowsDirectoryPath() + L"\\syswow64");
  });
}

}  // namespace Utils
}  // namespace TLRuntime
