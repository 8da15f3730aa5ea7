#include "service_config.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "host_options.h"

namespace tlhost {

std::map<std::string, std::string> ParseServiceConfigText(const std::string& text) {
  std::map<std::string, std::string> settings;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == '#' || trimmed[0] == ';') continue;
    const auto eq = trimmed.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    const std::string name = Trim(trimmed.substr(0, eq));
    std::string value = Trim(trimmed.substr(eq + 1));
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) {
      value = value.substr(1, value.size() - 2);
    }
    settings[name] = value;
  }
  return settings;
}

ServiceConfig ReadServiceConfig(const std::string& path) {
  ServiceConfig config;
  config.path = path;
  const std::string problem = ReadableFileProblem(path);
  if (problem == std::strerror(ENOENT)) return config;
  if (!problem.empty()) {
    config.state = ServiceConfigState::kUnreadable;
    config.problem = problem;
    return config;
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  config.settings = ParseServiceConfigText(text.str());
  config.state = ServiceConfigState::kRead;
  return config;
}

std::string ConfigFileForExecutable(const std::string& executable) {
  std::string prefix = executable.substr(0, executable.rfind('/'));  // PREFIX/bin
  prefix = prefix.substr(0, prefix.rfind('/'));
  std::string etc;
  if (prefix == "/usr") etc = "/etc";
  else if (prefix.rfind("/opt/", 0) == 0) etc = "/etc" + prefix;
  else etc = prefix + "/etc";
  return etc + "/tessalink-feedback/tessalink-feedback.conf";
}

}  // namespace tlhost
