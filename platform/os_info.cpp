/*
 * Reads the system's description from uname and os-release. A digit scanner advances one pointer
 * through the release text, so its calls must run left to right. A separate text parser picks out
 * the distribution name.
 */
#include "platform/os_info.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <sstream>

#include "platform/regular_file.h"

namespace platform {
namespace {

uint32_t TakeNumber(const char*& p) {
  uint64_t v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    // Clamped at each digit, so the next multiplication by ten cannot overflow 64 bits however
    // long the number is.
    if (v > UINT32_MAX) v = UINT32_MAX;
    ++p;
  }
  return static_cast<uint32_t>(v);
}

}  // namespace

bool GetKernelInfo(KernelInfo& info) {
  info = KernelInfo{};
  struct utsname u {};
  if (uname(&u) != 0) return false;
  info.sysname = u.sysname;
  info.release = u.release;
  info.version = u.version;
  info.machine = u.machine;
  const char* p = u.release;
  info.major = TakeNumber(p);
  // "6.1.0-13-amd64" gives 6, 1 and 0; "6.1-rc3" stops at the dash and leaves patch 0.
  if (*p == '.') info.minor = TakeNumber(++p);
  if (*p == '.') info.patch = TakeNumber(++p);
  return true;
}

std::string DistributionNameFromOsRelease(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const std::string key = "PRETTY_NAME=";
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string value = line.substr(key.size());
    // Quotes go only as a matching pair; the size check keeps a lone quote from counting as both
    // ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return {};
}

std::string GetDistributionName() {
  std::string text;
  if (ReadRegularFile("/etc/os-release", 65536, text) != 0) return {};
  return DistributionNameFromOsRelease(text);
}

bool IsMachine64Bit() { return sizeof(void*) == 8; }

}  // namespace platform
