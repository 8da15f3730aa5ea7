#include "hostservices/settings.h"

#include <cerrno>
#include <cstdlib>

namespace tl {

std::string SettingOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return (v != nullptr && *v != '\0') ? std::string(v) : fallback;
}

// Takes its argument by value to lower it in place, ASCII letters only, so the locale plays no
// part.
bool SwitchValueOn(std::string v) {
  for (char& c : v) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return v == "true" || v == "yes" || v == "1";
}

bool SwitchSettingOn(const char* name) { return SwitchValueOn(SettingOr(name, "")); }

uint64_t NumericSettingOr(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  // Requiring a digit first also rejects an empty value, and the blanks and signs strtoull would
  // accept.
  if (v == nullptr || *v < '0' || *v > '9') return fallback;
  errno = 0;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(v, &end, 10);
  // Text after the number voids it: "12ms" gives the fallback, not 12.
  if (errno != 0 || *end != '\0') return fallback;
  return n;
}

HoldSetting HoldSettingOf(std::string v) {
  if (SwitchValueOn(v)) return HoldSetting::kOn;
  for (char& c : v) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (v.empty() || v == "false" || v == "no" || v == "0") return HoldSetting::kOff;
  // A privacy switch that is misspelt must not send what its administrator meant to hold.
  return HoldSetting::kUnrecognised;
}

HoldSetting HoldSettingNow() { return HoldSettingOf(SettingOr("TL_FEEDBACK_HOLD", "")); }

bool ReportsHeldNow() { return HoldSettingNow() != HoldSetting::kOff; }

std::string CaFileNow() { return SettingOr("TL_CA_FILE", ""); }

HostSettings LoadHostSettings() {
  HostSettings s;
  s.feedbackUrl = SettingOr("TL_FEEDBACK_URL", kDefaultFeedbackUrl);
  // A server named alone is the fallback too: a fleet that points the module at its own server
  // must not have a failed post go on to the built-in fallback.
  const std::string server = SettingOr("TL_FEEDBACK_URL", "");
  s.fallbackUrl =
      SettingOr("TL_FEEDBACK_FALLBACK_URL", server.empty() ? kDefaultFallbackUrl : server);
  s.programData = SettingOr("TL_PROGRAMDATA", kDefaultProgramData);
  s.registryRoot = SettingOr("TL_REGISTRY_ROOT", kDefaultRegistryRoot);
  s.firmwareTables = SettingOr("TL_FIRMWARE_TABLES", kDefaultFirmwareTables);
  s.machineIdFile = SettingOr("TL_MACHINE_ID_FILE", "");
  s.log = SettingOr("TL_LOG", "stderr");
  s.clock = SettingOr("TL_CLOCK", "system");
  s.clockStartSeconds = NumericSettingOr("TL_CLOCK_START", 0);
  s.clockHorizonSeconds = NumericSettingOr("TL_CLOCK_HORIZON", 0);
  const uint64_t fd = NumericSettingOr("TL_CLOCK_NOTIFY_FD", UINT64_MAX);
  s.clockNotifyFd = fd <= static_cast<uint64_t>(INT32_MAX) ? static_cast<int>(fd) : -1;
  // 0 or a value beyond 32 bits would mean "wait forever" to the transfer: the default holds.
  const auto timeoutMs = [](const char* name, uint32_t fallback) {
    const uint64_t v = NumericSettingOr(name, fallback);
    return (v == 0 || v > UINT32_MAX) ? fallback : static_cast<uint32_t>(v);
  };
  s.httpConnectTimeoutMs = timeoutMs("TL_HTTP_CONNECT_TIMEOUT_MS", kDefaultHttpConnectTimeoutMs);
  s.httpStallTimeoutMs = timeoutMs("TL_HTTP_STALL_TIMEOUT_MS", kDefaultHttpStallTimeoutMs);
  s.httpDeadlineMs = timeoutMs("TL_HTTP_DEADLINE_MS", kDefaultHttpDeadlineMs);
  return s;
}

}  // namespace tl
