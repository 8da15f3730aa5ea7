// The module's settings, read from the environment, with built-in defaults when unset.
// The README lists every variable.
//
// When each is read: an agent takes one snapshot (LoadHostSettings) at its construction and reads
// the servers, the machine-id file and the HTTP timeouts from it for as long as it lives; the
// data root is read once by the agent's initialisation, the log and the clock when the process
// makes them. Two settings may change while an agent runs and are read where they are used,
// never from a snapshot: the hold (ReportsHeldNow, at every posting walk, so that an
// administrator can hold or release a running service) and the CA file (CaFileNow, at every
// session and every handshake: the trust store is built again when the file changes). The
// lower layers' own look-ups (registry root, firmware tables) are read at each use.
#ifndef HOSTSERVICES_SETTINGS_H
#define HOSTSERVICES_SETTINGS_H

#include <cstdint>
#include <string>

namespace tl {

struct HostSettings {
  std::string feedbackUrl;      // TL_FEEDBACK_URL
  std::string fallbackUrl;      // TL_FEEDBACK_FALLBACK_URL; unset: TL_FEEDBACK_URL when that is set
  std::string programData;      // TL_PROGRAMDATA
  std::string registryRoot;     // TL_REGISTRY_ROOT
  std::string firmwareTables;   // TL_FIRMWARE_TABLES: directory of smbios_entry_point and DMI
  std::string machineIdFile;    // TL_MACHINE_ID_FILE; empty: /etc/machine-id, then D-Bus's copy
  std::string log;              // TL_LOG: "stderr", "syslog", "journal", "records:PATH", a path
  std::string clock;            // TL_CLOCK: "system", "virtual" or "scaled:N"
  uint64_t clockStartSeconds = 0;    // TL_CLOCK_START; 0: the real time at start
  uint64_t clockHorizonSeconds = 0;  // TL_CLOCK_HORIZON; 0: none
  int clockNotifyFd = -1;            // TL_CLOCK_NOTIFY_FD
  uint32_t httpConnectTimeoutMs = 0;  // TL_HTTP_CONNECT_TIMEOUT_MS: TCP connect plus TLS handshake
  uint32_t httpStallTimeoutMs = 0;    // TL_HTTP_STALL_TIMEOUT_MS: a transfer moving no byte this long fails
  uint32_t httpDeadlineMs = 0;        // TL_HTTP_DEADLINE_MS: how long the answer may take, from
                                      // the peer having the whole body or its first answer byte
};

inline constexpr char kDefaultFeedbackUrl[] = "https://feedback.tessalink.orvane.com";
inline constexpr char kDefaultFallbackUrl[] = "https://feedback-backup.tessalink.orvane.com";
inline constexpr char kDefaultProgramData[] = "/var/lib";
inline constexpr char kDefaultRegistryRoot[] = "/etc/orvane/registry";
inline constexpr char kDefaultFirmwareTables[] = "/sys/firmware/dmi/tables";
inline constexpr uint32_t kDefaultHttpConnectTimeoutMs = 30000;
inline constexpr uint32_t kDefaultHttpStallTimeoutMs = 60000;
inline constexpr uint32_t kDefaultHttpDeadlineMs = 120000;

// Reads the environment now. Malformed numbers count as unset.
HostSettings LoadHostSettings();

// The settings that may change while an agent runs, read from the environment at each call.
// TL_FEEDBACK_HOLD: off when unset, empty, "false", "no" or "0"; on for "true", "yes" or "1";
// anything else (a misspelt "treu") is unrecognised and holds as well.
enum class HoldSetting { kOff, kOn, kUnrecognised };
HoldSetting HoldSettingNow();
HoldSetting HoldSettingOf(std::string value);  // the same reading of a value
bool ReportsHeldNow();      // HoldSettingNow() is not kOff
std::string CaFileNow();    // TL_CA_FILE; empty: the system's trust store

// One variable, or `fallback` when it is unset or empty.
std::string SettingOr(const char* name, const std::string& fallback);
// True for "true", "yes" or "1" in any letter case; false for anything else, unset included.
bool SwitchSettingOn(const char* name);
// The same reading of a switch's value.
bool SwitchValueOn(std::string value);
// One unsigned number, or `fallback` when unset, empty or not a whole decimal number in range.
uint64_t NumericSettingOr(const char* name, uint64_t fallback);

}  // namespace tl

#endif
