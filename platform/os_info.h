// What the running kernel says about itself, for the host's version record.
#ifndef PLATFORM_OS_INFO_H
#define PLATFORM_OS_INFO_H

#include <cstdint>
#include <string>

namespace platform {

struct KernelInfo {
  std::string sysname;   // "Linux"
  std::string release;   // "6.1.0-13-amd64"
  std::string version;   // "#1 SMP PREEMPT_DYNAMIC Debian ..."
  std::string machine;   // "x86_64"
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t patch = 0;
};

// Answers false when uname fails (the fields stay empty and zero).
bool GetKernelInfo(KernelInfo& info);
// The PRETTY_NAME of /etc/os-release, or empty.
std::string GetDistributionName();
// The PRETTY_NAME of os-release text (its quotes removed), or empty.
std::string DistributionNameFromOsRelease(const std::string& text);
// True when the machine word is 64 bits wide (x86_64, aarch64).
bool IsMachine64Bit();

}  // namespace platform

#endif
