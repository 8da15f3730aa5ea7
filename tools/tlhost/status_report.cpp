#include "status_report.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "farcall/store/data_directory.h"
#include "farcall/store/data_directory_lock.h"
#include "farcall/bencode/bencode_limits.h"
#include "farcall/store/farcall_xml_mgr.h"
#include "farcall/store/key_value_text.h"
#include "farcall/store/leading_number.h"
#include "farcall/store/sent_ledger.h"
#include "farcall/store/timer_interval.h"
#include "farcall/store/feedback_configuration.h"
#include "hostservices/clock.h"
#include "hostservices/settings.h"
#include "hostservices/xml_parser.h"
#include "platform/publish_file.h"
#include "platform/regular_file.h"
#include "platform/text_conversion.h"

namespace tlhost {

namespace {

// The bound given for reading the ledger; twice the ledger's own limit leaves room for a file that
// has grown past it.
constexpr size_t kLargestLedger = 2 * farcall::kSentLedgerLimit;

// A file that is missing or cannot be read gives an empty map, which callers treat like a file
// without the keys they look for.
std::map<std::string, std::string> ReadKeyValueFile(const std::string& path) {
  std::map<std::string, std::string> map;
  std::string content;
  if (platform::ReadRegularFile(path, SIZE_MAX, content) == 0) {
    farcall::ParseKeyValueText(content, map);
  }
  return map;
}

// `configured` keeps the value as it was given, so that the report can show both it and the
// bounded value in force.
void Bound(IntervalInForce& interval) {
  interval.seconds = std::clamp(interval.configured, kMinimumTimerIntervalSeconds,
                                kMaximumTimerIntervalSeconds);
}

// The configuration file, then the override file, as the agent applies them at start.
void ReadConfiguration(StatusReport& r) {
  r.feedbackInterval.configured = farcall::kDefaultFeedbackIntervalSeconds;
  r.crashCheckInterval.configured = farcall::kDefaultCrashCheckIntervalSeconds;
  FarcallXmlMgr handler;
  farcall::ConfigurationFiles files;
  files.administratorFile = farcall::AdministratorConfigurationFile();
  files.dataDirectoryFile = platform::NameToWide(r.configurationFile);
  farcall::ReadConfigurationFiles(files, handler);
  const auto state = [](uint32_t rc) {
    return rc == 0 ? ConfigurationState::kRead
         : rc == tl::kErrXmlOpen ? ConfigurationState::kMissing
                                 : ConfigurationState::kUnusable;
  };
  r.configuration = state(files.dataDirectoryCode);
  r.administratorConfigurationFile = platform::WideToName(files.administratorFile);
  if (!files.administratorFile.empty()) r.administratorConfiguration = state(files.administratorCode);
  if (files.anyParsed) {
    r.disabledByConfiguration = handler.IsServiceDisabled();
    r.crashReportsIncluded = handler.IncludeCrashReport();
    const auto take = [](int value, IntervalInForce& interval) {
      if (value == 0) return;
      interval.configured = static_cast<uint32_t>(value);
      interval.source = ValueSource::kConfigurationFile;
    };
    take(handler.FeedbackInterval(), r.feedbackInterval);
    take(handler.CheckCrashInterval(), r.crashCheckInterval);
  }
  const auto overrides =
      ReadKeyValueFile(r.dataDirectory + platform::WideToName(farcall::kIntervalOverrideFileName));
  const auto take = [&](const char* key, IntervalInForce& interval) {
    const auto it = overrides.find(key);
    if (it == overrides.end() || it->second.empty()) return;
    interval.configured = LeadingUint32(it->second);
    interval.source = ValueSource::kOverrideFile;
  };
  take("feedback_interval", r.feedbackInterval);
  take("check_crash_interval", r.crashCheckInterval);
  Bound(r.feedbackInterval);
  Bound(r.crashCheckInterval);
}

// The outbound directory as a posting pass walks it: staging files are no reports yet, and what
// is no regular file or is too large is passed over.
void ReadQueue(StatusReport& r) {
  const std::string outbound =
      r.dataDirectory + platform::WideToName(farcall::kOutboundDirectoryName) + "/";
  std::error_code ec;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(outbound, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (platform::IsStagingName(name)) continue;
    struct stat st {};
    if (lstat((outbound + name).c_str(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode)) {
      r.passedOver.push_back({name, "not a regular file"});
    } else if (static_cast<uint64_t>(st.st_size) > bencode::kMaxReportFileSize) {
      r.passedOver.push_back({name, "larger than 16 MiB"});
    } else {
      ++r.waiting;
      r.waitingBytes += static_cast<uint64_t>(st.st_size);
      if (r.oldestWaiting.empty() || st.st_mtime < r.oldestWaitingTime) {
        r.oldestWaiting = name;
        r.oldestWaitingTime = st.st_mtime;
      }
    }
  }
  const std::string rejected = r.dataDirectory + platform::WideToName(farcall::kRejectedDirectoryName);
  for (auto it = std::filesystem::directory_iterator(rejected, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++r.movedAside;
  }
}

void ReadHistory(StatusReport& r) {
  const auto history =
      ReadKeyValueFile(r.dataDirectory + platform::WideToName(farcall::kHistoryFileName));
  // Zero stands for a time that is absent or is not a whole number; When shows it as "never" and
  // JsonTime as null.
  const auto time = [&](const char* key) {
    const auto it = history.find(key);
    uint32_t value = 0;
    return it != history.end() && ParseWholeUint32(it->second, value) ? value : 0;
  };
  r.lastPost = time("last_post");
  r.lastReport = time("last_feedback");
  r.lastCrashReport = time("last_crash_report");
}

void ReadLedgerTail(StatusReport& r) {
  std::string content;
  // The tail stays empty when the ledger cannot be read, which the report shows in the same way as
  // a ledger without lines.
  if (platform::ReadRegularFile(r.ledgerFile, kLargestLedger, content) != 0) return;
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < content.size()) {
    const size_t end = content.find('\n', start);
    if (end == std::string::npos) break;  // a line cut before its end
    std::string line = content.substr(start, end - start);
    start = end + 1;
    // Only whole lines count: a torn one lacks fields or runs into the next.
    const auto tabs = static_cast<size_t>(std::count(line.begin(), line.end(), '\t'));
    // Fields are separated by tabs, so a whole line has one tab fewer than it has fields.
    if (tabs + 1 != farcall::kSentLedgerFieldCount) continue;
    // The header constant ends in a line feed, which was cut from `line` and is put back for the
    // comparison. The header has the right number of fields, so the test above does not remove it.
    if (line + "\n" != farcall::kSentLedgerHeader) lines.push_back(line);
  }
  // Comparing before subtracting keeps the unsigned difference from wrapping when there are few
  // lines. With three lines more than kLedgerTailLines, `first` is 3 and the three oldest are left
  // out.
  const size_t first = lines.size() > kLedgerTailLines ? lines.size() - kLedgerTailLines : 0;
  r.ledgerTail.assign(lines.begin() + static_cast<std::ptrdiff_t>(first), lines.end());
}

std::string When(uint32_t seconds) {
  return seconds == 0 ? "never" : tl::FormatUtcSeconds(seconds);
}

std::string IntervalText(const IntervalInForce& i) {
  std::string text = std::to_string(i.seconds) + " s (" + ValueSourceName(i.source);
  // The configured value is added only when bounding changed it: 5 raised to 60 by an override
  // would read "60 s (override file, 5 bounded)".
  if (i.seconds != i.configured) text += ", " + std::to_string(i.configured) + " bounded";
  return text + ")";
}

std::string ConfigurationText(ConfigurationState state) {
  switch (state) {
    case ConfigurationState::kMissing: return "not present (defaults)";
    case ConfigurationState::kUnusable: return "does not parse (defaults)";
    case ConfigurationState::kRead: break;
  }
  return "read";
}

// The null is bare and not a quoted string, so a reader of the JSON can tell "never" from a time.
std::string JsonTime(uint32_t seconds) {
  return seconds == 0 ? "null" : JsonString(tl::FormatUtcSeconds(seconds));
}

std::string JsonInterval(const IntervalInForce& i) {
  return "{\"seconds\": " + std::to_string(i.seconds) + ", \"configured\": " +
         std::to_string(i.configured) + ", \"source\": " + JsonString(ValueSourceName(i.source)) + "}";
}

// A ledger line as an object under the header's field names; numbers stay text when they are not.
std::string JsonLedgerLine(const std::string& line) {
  std::vector<std::string> names, values;
  const auto split = [](const std::string& text, std::vector<std::string>& out) {
    // The loop runs while f <= size, so an empty last field is kept: "a\t" gives "a" and "". At
    // the last field `tab` becomes the size, which puts f past the end and stops the loop.
    for (size_t f = 0, tab; f <= text.size(); f = tab + 1) {
      tab = text.find('\t', f);
      if (tab == std::string::npos) tab = text.size();
      out.push_back(text.substr(f, tab - f));
    }
  };
  std::string header = farcall::kSentLedgerHeader;
  // Drops the header's line feed, which would otherwise become part of the last field name.
  header.pop_back();
  split(header, names);
  split(line, values);
  std::string out = "{";
  // Names and values are paired by position, and the shorter list ends the object.
  for (size_t i = 0; i < names.size() && i < values.size(); ++i) {
    // JSON has no leading zeros: such a field stays text.
    const bool number = (names[i] == "size" || names[i] == "http_status") && !values[i].empty() &&
                        values[i].find_first_not_of("0123456789") == std::string::npos &&
                        (values[i].size() == 1 || values[i][0] != '0');
    // A size of 404 is written bare, while 007 and an empty field are written as strings.
    out += (i == 0 ? "" : ", ") + JsonString(names[i]) + ": " + (number ? values[i] : JsonString(values[i]));
  }
  return out + "}";
}

}  // namespace

std::string JsonString(const std::string& bytes) {
  std::string out = "\"";
  for (const wchar_t wc : platform::Utf8ToWide(bytes)) {
    const auto c = static_cast<uint32_t>(wc);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      // Holds the backslash, the u, four digits and the terminator. Four digits are enough, as the
      // values that come here are at most 0x7F.
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += platform::WideToUtf8(std::wstring(1, wc));
    }
  }
  return out + "\"";
}

ServiceSettings ReadServiceSettings(const std::string& configFile) {
  ServiceSettings s;
  s.config = ReadServiceConfig(configFile);
  const auto inForce = [&](const char* name, const std::string& builtIn) {
    if (const char* v = std::getenv(name); v != nullptr && *v != '\0') return SettingInForce{v, "environment"};
    const auto it = s.config.settings.find(name);
    if (it != s.config.settings.end() && !it->second.empty()) {
      return SettingInForce{it->second, "configuration file"};
    }
    // A file this user cannot read may set it: the default is then only a guess.
    return SettingInForce{builtIn, s.config.state == ServiceConfigState::kUnreadable
                                       ? "default, unless the unreadable configuration file sets it"
                                       : "default"};
  };
  s.server = inForce("TL_FEEDBACK_URL", tl::kDefaultFeedbackUrl);
  s.fallback = inForce("TL_FEEDBACK_FALLBACK_URL", tl::kDefaultFallbackUrl);
  // The module's rule: a server named alone is the fallback too.
  if (s.fallback.source.rfind("default", 0) == 0 && s.server.source.rfind("default", 0) != 0) {
    s.fallback = SettingInForce{s.server.value, "the server's, named alone"};
  }
  // The administrator's feedback configuration: beside this file unless named otherwise.
  s.administratorConfiguration =
      inForce(farcall::kAdministratorConfigurationSetting,
              configFile.substr(0, configFile.rfind('/') + 1) +
                  platform::WideToName(farcall::kConfigurationFileName));
  s.hold = inForce("TL_FEEDBACK_HOLD", "false");
  // The module's own reading of the switch decides; a value it does not know holds.
  const tl::HoldSetting hold = tl::HoldSettingOf(s.hold.value);
  if (hold == tl::HoldSetting::kUnrecognised) {
    s.hold.source += "; \"" + s.hold.value + "\" is neither true nor false, so reports are held";
  }
  s.hold.value = hold == tl::HoldSetting::kOff ? "off" : "on";
  return s;
}

bool DataDirectoryExists(const std::string& dataDirectory) {
  struct stat st {};
  return stat(dataDirectory.c_str(), &st) == 0 || errno != ENOENT;
}

// Returns an empty string when nothing stands in the way, otherwise a sentence for the user about
// the first obstacle found.
std::string DataDirectoryProblem(const std::string& dataDirectory) {
  struct stat st {};
  if (stat(dataDirectory.c_str(), &st) != 0) {
    // Only a directory that does not exist gets the advice on starting the service. Other errors,
    // such as a parent folder that may not be searched, concern the user's rights and are told
    // below.
    if (errno == ENOENT) {
      return "the data directory " + dataDirectory +
             " does not exist: the service makes it when it first starts (systemctl start "
             "tessalink-feedback), or --data-root names the folder it runs under";
    }
    return "cannot reach the data directory " + dataDirectory + ": " + std::strerror(errno) +
           "; run tlhost status as root or as the service's user (sudo -u tessalink-feedback "
           "tlhost status)";
  }
  // The directory and what status reads in it: a file the service made is private to it.
  const std::string names[] = {
      "", platform::WideToName(farcall::kOutboundDirectoryName),
      platform::WideToName(farcall::kRejectedDirectoryName),
      platform::WideToName(farcall::kHistoryFileName), farcall::kSentLedgerName,
      platform::WideToName(farcall::kConfigurationFileName)};
  // The empty first name tests the data directory itself, before anything in it.
  for (const std::string& name : names) {
    const std::string path = dataDirectory + name;
    struct stat entry {};
    if (stat(path.c_str(), &entry) != 0) continue;  // not made yet: nothing to read
    // A directory needs read permission to be listed and search permission for its entries to be
    // examined; a file needs only read permission.
    const int wanted = S_ISDIR(entry.st_mode) ? R_OK | X_OK : R_OK;
    if (access(path.c_str(), wanted) == 0) continue;
    // Saved at once, because the user and group lookups below can change errno.
    const int error = errno;
    const passwd* owner = getpwuid(entry.st_uid);
    const group* members = getgrgid(entry.st_gid);
    // An owner or group without an entry in the system's databases is shown by its number.
    const std::string user = owner != nullptr ? owner->pw_name : std::to_string(entry.st_uid);
    const std::string groupName = members != nullptr ? members->gr_name : std::to_string(entry.st_gid);
    char mode[8];
    // The mask keeps the permission bits with set-user-ID, set-group-ID and sticky, and drops the
    // file type: a private file shows as 0600.
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(entry.st_mode & 07777));
    return "cannot read " + path + ": " + std::strerror(error) + " (owner " + user + ", group " +
           groupName + ", mode " + mode + "); run tlhost status as root or as the user " + user +
           " (sudo -u " + user + " tlhost status)";
  }
  return std::string();
}

const char* ValueSourceName(ValueSource source) {
  switch (source) {
    case ValueSource::kConfigurationFile: return "configuration file";
    case ValueSource::kOverrideFile: return "override file";
    case ValueSource::kDefault: break;
  }
  return "default";
}

std::string DataDirectoryInForce() { return platform::WideToName(farcall::FeedbackDataDirectory()); }

StatusReport ReadStatusReport(const std::string& dataDirectory) {
  StatusReport r;
  r.dataDirectory = dataDirectory;
  r.configurationFile = dataDirectory + platform::WideToName(farcall::kConfigurationFileName);
  r.ledgerFile = dataDirectory + farcall::kSentLedgerName;
  int error = 0;
  platform::LockHolder holder;
  const platform::LockState state = farcall::DataDirectoryHolder(dataDirectory, holder, error);
  r.agentProcess = holder.pid;
  r.agentElsewhere = holder.otherNamespace;
  switch (state) {
    case platform::LockState::kFree: r.agent = AgentHolding::kNone; break;
    case platform::LockState::kHeld: r.agent = AgentHolding::kHeld; break;
    case platform::LockState::kUnknown:
      r.agent = AgentHolding::kUnknown;
      r.agentProblem = std::strerror(error);
      break;
  }
  ReadConfiguration(r);
  ReadQueue(r);
  ReadHistory(r);
  ReadLedgerTail(r);
  return r;
}

namespace {

std::string AgentText(const StatusReport& r) {
  switch (r.agent) {
    case AgentHolding::kNone: return "none holds the data directory";
    case AgentHolding::kHeld:
      return r.agentProcess > 0 ? "process " + std::to_string(r.agentProcess) +
                                      (r.agentElsewhere ? " in another PID namespace" : "") +
                                      " holds the data directory"
                                : "another process holds the data directory";
    case AgentHolding::kUnknown: break;
  }
  return "unknown (" + r.agentProblem + ")";
}

std::string AgentJson(const StatusReport& r) {
  // Null keeps "cannot tell" apart from false, which means that no process holds the directory.
  if (r.agent == AgentHolding::kUnknown) return "{\"holds\": null, \"process\": null}";
  const bool held = r.agent == AgentHolding::kHeld;
  return std::string("{\"holds\": ") + (held ? "true" : "false") + ", \"process\": " +
         (held && r.agentProcess > 0 ? std::to_string(r.agentProcess) : "null") + "}";
}

}  // namespace

std::string FormatStatusText(const std::string& component, bool enabled, const StatusReport& r,
                             const ServiceSettings& settings) {
  std::string t = component + ": " + (enabled ? "enabled" : "disabled") + "\n";
  if (!enabled && r.disabledByConfiguration) {
    t += "  disabled by <ServiceDisable> in " + r.configurationFile + "\n";
  }
  static const char* const kConfigStates[] = {"not present (built-in values)", "unreadable", "read"};
  t += "service configuration: " + settings.config.path + ": " +
       kConfigStates[static_cast<int>(settings.config.state)] +
       (settings.config.problem.empty() ? "" : " (" + settings.config.problem + ")") + "\n";
  t += "server: " + settings.server.value + " (" + settings.server.source + ")\n";
  t += "fallback: " + settings.fallback.value + " (" + settings.fallback.source + ")\n";
  t += "hold: " + settings.hold.value + " (" + settings.hold.source + ")\n";
  t += "data directory: " + r.dataDirectory +
       (r.dataDirectoryMade ? "" : " (not made yet: the service makes it when it first starts)") +
       "\n";
  t += "agent: " + AgentText(r) + "\n";
  if (!r.administratorConfigurationFile.empty()) {
    t += "administrator's configuration: " + r.administratorConfigurationFile + ": " +
         ConfigurationText(r.administratorConfiguration) + "\n";
  }
  t += "configuration file: " + r.configurationFile + ": " + ConfigurationText(r.configuration) +
       "\n";
  t += "feedback interval: " + IntervalText(r.feedbackInterval) + "\n";
  t += "crash check interval: " + IntervalText(r.crashCheckInterval) + "\n";
  t += std::string("crash reports: ") + (r.crashReportsIncluded ? "included" : "excluded") + "\n";
  t += "queue: " + std::to_string(r.waiting) + " waiting, " + std::to_string(r.waitingBytes) +
       " bytes";
  if (!r.oldestWaiting.empty()) {
    t += ", oldest " + r.oldestWaiting + " (" +
         tl::FormatUtcSeconds(static_cast<uint64_t>(r.oldestWaitingTime)) + ")";
  }
  t += "\n";
  for (const PassedOverReport& p : r.passedOver) {
    t += "  passed over: " + p.name + " (" + p.reason + ")\n";
  }
  t += "moved aside: " + std::to_string(r.movedAside) + "\n";
  t += "last post: " + When(r.lastPost) + "\n";
  t += "last report: " + When(r.lastReport) + "\n";
  t += "last crash report: " + When(r.lastCrashReport) + "\n";
  t += "ledger: " + r.ledgerFile + (r.ledgerTail.empty() ? ": no lines" : "") + "\n";
  for (const std::string& line : r.ledgerTail) t += "  " + line + "\n";
  return t;
}

std::string FormatStatusJson(const std::string& component, bool enabled, const StatusReport& r,
                             const ServiceSettings& settings) {
  static const char* const kStates[] = {"missing", "unusable", "read"};
  static const char* const kConfigStates[] = {"missing", "unreadable", "read"};
  const auto setting = [](const SettingInForce& s) {
    return "{\"value\": " + JsonString(s.value) + ", \"source\": " + JsonString(s.source) + "}";
  };
  std::string j = "{\"component\": " + JsonString(component) +
                  ", \"enabled\": " + (enabled ? "true" : "false") +
                  ", \"disabledBy\": " +
                  (!enabled && r.disabledByConfiguration ? JsonString(r.configurationFile) : "null") +
                  ", \"dataDirectory\": " + JsonString(r.dataDirectory) +
                  ", \"dataDirectoryMade\": " + (r.dataDirectoryMade ? "true" : "false") +
                  ", \"agent\": " + AgentJson(r) +
                  ", \"configurationFile\": {\"path\": " + JsonString(r.configurationFile) +
                  ", \"state\": " + JsonString(kStates[static_cast<int>(r.configuration)]) + "}" +
                  ", \"administratorConfiguration\": " +
                  (r.administratorConfigurationFile.empty()
                       ? std::string("null")
                       : "{\"path\": " + JsonString(r.administratorConfigurationFile) +
                             ", \"state\": " +
                             JsonString(kStates[static_cast<int>(r.administratorConfiguration)]) + "}") +
                  ", \"feedbackInterval\": " + JsonInterval(r.feedbackInterval) +
                  ", \"crashCheckInterval\": " + JsonInterval(r.crashCheckInterval) +
                  ", \"crashReports\": " + (r.crashReportsIncluded ? "true" : "false");
  j += ", \"serviceConfiguration\": {\"path\": " + JsonString(settings.config.path) +
       ", \"state\": " + JsonString(kConfigStates[static_cast<int>(settings.config.state)]) + "}" +
       ", \"server\": " + setting(settings.server) + ", \"fallback\": " + setting(settings.fallback) +
       ", \"hold\": " + setting(settings.hold);
  j += ", \"queue\": {\"waiting\": " + std::to_string(r.waiting) +
       ", \"bytes\": " + std::to_string(r.waitingBytes) + ", \"oldest\": ";
  j += r.oldestWaiting.empty()
           ? "null"
           : "{\"name\": " + JsonString(r.oldestWaiting) + ", \"time\": " +
                 JsonString(tl::FormatUtcSeconds(static_cast<uint64_t>(r.oldestWaitingTime))) + "}";
  j += ", \"passedOver\": [";
  for (size_t i = 0; i < r.passedOver.size(); ++i) {
    j += (i == 0 ? "{" : ", {") + std::string("\"name\": ") + JsonString(r.passedOver[i].name) +
         ", \"reason\": " + JsonString(r.passedOver[i].reason) + "}";
  }
  j += "]}, \"movedAside\": " + std::to_string(r.movedAside);
  j += ", \"history\": {\"lastPost\": " + JsonTime(r.lastPost) +
       ", \"lastReport\": " + JsonTime(r.lastReport) +
       ", \"lastCrashReport\": " + JsonTime(r.lastCrashReport) + "}";
  j += ", \"ledger\": {\"path\": " + JsonString(r.ledgerFile) + ", \"lastLines\": [";
  for (size_t i = 0; i < r.ledgerTail.size(); ++i) {
    j += (i == 0 ? "" : ", ") + JsonLedgerLine(r.ledgerTail[i]);
  }
  return j + "]}}\n";
}

}  // namespace tlhost
