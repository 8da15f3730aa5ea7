// What tlhost status reads from the module's data directory: the configuration in force and where
// each value came from, the queue, the reports moved aside, the history's times and the ledger's
// last lines. It reads with the module's own parsers and never writes or locks a file.
#ifndef TLHOST_STATUS_REPORT_H
#define TLHOST_STATUS_REPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "service_config.h"

namespace tlhost {

// Where a value in force came from.
enum class ValueSource { kDefault, kConfigurationFile, kOverrideFile };
const char* ValueSourceName(ValueSource source);  // "default", "configuration file", "override file"

enum class ConfigurationState { kMissing, kUnusable, kRead };  // kUnusable: does not parse

struct IntervalInForce {
  uint32_t configured = 0;  // seconds as the files give them
  uint32_t seconds = 0;     // what the timers run: configured, bounded to 600..4294967
  ValueSource source = ValueSource::kDefault;
};

struct PassedOverReport {
  std::string name;
  std::string reason;  // "larger than 16 MiB", "not a regular file"
};

enum class AgentHolding { kNone, kHeld, kUnknown };

struct StatusReport {
  std::string dataDirectory;      // with its trailing separator
  bool dataDirectoryMade = true;  // false before the service's first start
  AgentHolding agent = AgentHolding::kNone;  // whether an agent holds the data directory
  int agentProcess = 0;           // kHeld: the holder's process id; 0 when not recorded
  bool agentElsewhere = false;    // kHeld: the holder runs in another PID namespace
  std::string agentProblem;       // kUnknown: why the lock could not be asked
  std::string configurationFile;  // its path
  ConfigurationState configuration = ConfigurationState::kMissing;
  // The administrator's file under /etc (TL_FEEDBACK_CONFIG), read first; empty: none is named.
  std::string administratorConfigurationFile;
  ConfigurationState administratorConfiguration = ConfigurationState::kMissing;
  bool disabledByConfiguration = false;
  bool crashReportsIncluded = false;
  IntervalInForce feedbackInterval;
  IntervalInForce crashCheckInterval;

  size_t waiting = 0;         // reports the next posting pass takes
  uint64_t waitingBytes = 0;
  std::string oldestWaiting;  // the name of the one changed longest ago; empty with none
  int64_t oldestWaitingTime = 0;
  std::vector<PassedOverReport> passedOver;  // in name order
  size_t movedAside = 0;      // files in rejected/

  // Unix seconds from the history; 0: never (or no history).
  uint32_t lastPost = 0;
  uint32_t lastReport = 0;
  uint32_t lastCrashReport = 0;

  std::string ledgerFile;
  std::vector<std::string> ledgerTail;  // its last lines (header excluded), oldest first
};

inline constexpr size_t kLedgerTailLines = 5;

// A setting of the service and where its value comes from: "environment" (or a flag),
// "configuration file" or "default".
struct SettingInForce {
  std::string value;
  std::string source;
};

// The settings the service runs with: the configuration file its unit reads, under the
// environment of this process.
struct ServiceSettings {
  ServiceConfig config;
  SettingInForce server;
  SettingInForce fallback;
  SettingInForce hold;  // "on" or "off"
  SettingInForce administratorConfiguration;  // TL_FEEDBACK_CONFIG: the path the service reads
};
ServiceSettings ReadServiceSettings(const std::string& configFile);

// Empty when this process can read the data directory and what status reads in it; otherwise
// why not and what to do ("run it as root or as the user tessalink-feedback").
std::string DataDirectoryProblem(const std::string& dataDirectory);

// Whether the data directory exists (the service makes it when it first starts).
bool DataDirectoryExists(const std::string& dataDirectory);

// The module's data directory under the common application-data folder (TL_PROGRAMDATA).
std::string DataDirectoryInForce();

// Reads the data directory as the service would find it at start. Missing files and directories
// are what a fresh machine has: they give the defaults and an empty queue.
StatusReport ReadStatusReport(const std::string& dataDirectory);

// The report under the component's display name and its enabled state, as lines of text, or as
// one JSON object (ledger lines as objects under the ledger header's field names).
std::string FormatStatusText(const std::string& component, bool enabled, const StatusReport& r,
                             const ServiceSettings& settings);
std::string FormatStatusJson(const std::string& component, bool enabled, const StatusReport& r,
                             const ServiceSettings& settings);

// Bytes as a JSON string: valid UTF-8 passes (controls escaped); each byte of a sequence that is
// not (a bad lead byte, an overlong form, a surrogate, a code point above U+10FFFF) is U+FFFD.
std::string JsonString(const std::string& bytes);

}  // namespace tlhost

#endif
