#include "farcall/moduledata/collected_keys.h"

#include <algorithm>

namespace farcall {

const std::map<std::string, std::vector<std::string>>& CollectionTable() {
  static const std::map<std::string, std::vector<std::string>> table = {
      {"AccessMgrModule", {"AccessMgrFarcallFile"}},
      {"WebFilterModule", {"WebFilterFarcallFile"}},
      {"TunnelModule", {"TunnelFarcallFile"}},
      {"RoamGuardModule", {"RoamGuardFarcallFile"}},
      {"FlowMonModule", {"FlowMonFarcallFile"}},
      {"PostureModule", {"PostureFarcallFile"}},
      {"TlAsModule", {"PostureCheck", "ElevatedPostureCheck"}},
  };
  return table;
}

const std::array<const char*, 9> kCrashDumpModules = {
    "TunnelModule",  "AccessMgrModule", "WebFilterModule", "FlowMonModule",        "RoamGuardModule",
    "UiModule",      "UpdaterModule",   "TlPostureModule", "TlPostureAgentModule",
};

bool IsCollectedKey(const std::string& key) {
  for (const auto& row : CollectionTable()) {
    if (std::find(row.second.begin(), row.second.end(), key) != row.second.end()) return true;
  }
  return std::find(kCrashDumpModules.begin(), kCrashDumpModules.end(), key) !=
         kCrashDumpModules.end();
}

}  // namespace farcall
