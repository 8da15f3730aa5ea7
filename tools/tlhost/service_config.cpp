/*
 * Finds the service's configuration file from the path of the executable and reads it into a map
 * of names and values. ReadServiceConfig reports a missing or unreadable file through the state of
 * its result, and parses only text that was read successfully.
 */
#include "service_config.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sstream>

#include "host_options.h"
#include "platform/regular_file.h"

namespace tlhost {

std::map<std::string, std::string> ParseServiceConfigText(const std::string& text) {
  std::map<std::string, std::string> settings;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == '#' || trimmed[0] == ';') continue;
    const auto eq = trimmed.find('=');
    // Only the first "=" splits, so `A = "x=y"` gives A the value x=y. A line that starts with "="
    // has no name and is skipped.
    if (eq == std::string::npos || eq == 0) continue;
    const std::string name = Trim(trimmed.substr(0, eq));
    std::string value = Trim(trimmed.substr(eq + 1));
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) {
      value = value.substr(1, value.size() - 2);
    }
    // When a name is repeated, the last line wins.
    settings[name] = value;
  }
  return settings;
}

ServiceConfig ReadServiceConfig(const std::string& path) {
  ServiceConfig config;
  config.path = path;
  std::string text;
  const int rc = platform::ReadRegularFile(path, SIZE_MAX, text);
  // The state is still kMissing, its initial value.
  if (rc == ENOENT) return config;
  if (rc != 0) {
    config.state = ServiceConfigState::kUnreadable;
    // A directory or FIFO under the name is told as the other tlhost file checks tell it.
    config.problem = rc == EISDIR || rc == EINVAL ? "not a regular file" : std::strerror(rc);
    return config;
  }
  config.settings = ParseServiceConfigText(text);
  config.state = ServiceConfigState::kRead;
  return config;
}

std::string ConfigFileForExecutable(const std::string& executable) {
  // /usr/local/bin/tlhost gives the prefix /usr/local and so /usr/local/etc, while
  // /opt/x/bin/tlhost leads to /etc/opt/x.
  std::string prefix = executable.substr(0, executable.rfind('/'));  // PREFIX/bin
  prefix = prefix.substr(0, prefix.rfind('/'));
  std::string etc;
  if (prefix == "/usr") etc = "/etc";
  else if (prefix.rfind("/opt/", 0) == 0) etc = "/etc" + prefix;
  else etc = prefix + "/etc";
  return etc + "/tessalink-feedback/tessalink-feedback.conf";
}

}  // namespace tlhost
