/*
 * Answers operating-system queries from the platform layer's kernel information, asked for again
 * at each call.
 */
#include "hostservices/os_version.h"

#include <cstring>
#include <string>

#include "hostservices/safe_string.h"
#include "platform/os_info.h"
#include "platform/text_conversion.h"

namespace tl {

MYOSVERSION GetOsVersion() {
  MYOSVERSION v;
  // If the kernel query fails, the caller gets this zeroed structure: platformId 0 and empty
  // texts.
  std::memset(&v, 0, sizeof v);
  platform::KernelInfo k;
  if (!platform::GetKernelInfo(k)) return v;
  v.platformId = 2;
  v.majorVersion = k.major;
  v.minorVersion = k.minor;
  v.buildNumber = k.patch;
  const std::wstring type = platform::Utf8ToWide(k.sysname + " " + k.machine);
  std::string details = platform::GetDistributionName();
  // The blank is added only after a distribution name, so without one the text is the bare
  // release.
  details += details.empty() ? k.release : " " + k.release;
  const std::wstring text = platform::Utf8ToWide(details);
  // The limit counts elements: sizeof alone gives bytes, four times too many with Linux's 4-byte
  // wchar_t.
  safe_strlcpyW(v.osType, type.c_str(), sizeof v.osType / sizeof v.osType[0]);
  safe_strlcpyW(v.versionText, text.c_str(), sizeof v.versionText / sizeof v.versionText[0]);
  return v;
}

bool IsOs_LINUX() {
  platform::KernelInfo k;
  return platform::GetKernelInfo(k) && k.sysname == "Linux";
}

// This build runs on Linux only: the other releases never match.
bool IsOs_MAC() { return false; }
bool IsOs_WINNT_XP_Only() { return false; }
bool IsOs_WIN_VISTA_Only() { return false; }
bool IsOs_WIN_7_Only() { return false; }
bool IsOs_WIN_8_Only() { return false; }
bool IsOs_WIN_8Point10_Only() { return false; }
bool IsOs_WIN_10_Only() { return false; }

}  // namespace tl
