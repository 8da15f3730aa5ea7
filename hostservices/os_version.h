// The host's operating-system queries.
#ifndef HOSTSERVICES_OS_VERSION_H
#define HOSTSERVICES_OS_VERSION_H

#include <cstdint>

namespace tl {

struct MYOSVERSION {
  uint32_t platformId;       // 2: a Linux kernel
  uint32_t majorVersion;     // kernel release numbers
  uint32_t minorVersion;
  uint32_t buildNumber;
  wchar_t osType[64];        // the kernel's name and machine, "Linux x86_64"
  wchar_t versionText[256];  // the distribution's name and the kernel release
};

MYOSVERSION GetOsVersion();

bool IsOs_LINUX();
bool IsOs_MAC();
bool IsOs_WINNT_XP_Only();
bool IsOs_WIN_VISTA_Only();
bool IsOs_WIN_7_Only();
bool IsOs_WIN_8_Only();
bool IsOs_WIN_8Point10_Only();
bool IsOs_WIN_10_Only();

}  // namespace tl

#endif
