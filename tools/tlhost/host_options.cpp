#include "host_options.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tlhost {
namespace {

std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

bool ParseInt64(const std::string& s, int64_t& out) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(s.c_str(), &end, 10);
  // The whole text, not only up to a NUL byte inside it.
  if (errno != 0 || end != s.c_str() + s.size()) return false;
  out = v;
  return true;
}

}  // namespace

bool ParseDuration(const std::string& text, uint64_t& seconds) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0) return false;
  uint64_t unit = 1;
  const std::string suffix = text.substr(static_cast<size_t>(end - text.c_str()));  // NULs too
  if (suffix == "s" || suffix.empty()) unit = 1;
  else if (suffix == "m") unit = 60;
  else if (suffix == "h") unit = 3600;
  else if (suffix == "d") unit = 86400;
  else return false;
  if (n == 0 || n > UINT64_MAX / unit) return false;
  seconds = n * unit;
  return true;
}

bool ParseModulesText(const std::string& text, std::vector<ModuleSetting>& settings,
                      std::string& error) {
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == '#') continue;
    const auto eq = trimmed.find('=');
    if (eq == std::string::npos || eq == 0) {
      error = "line " + std::to_string(number) + ": expected KEY = TEXT, KEY += TEXT or KEY = #N";
      return false;
    }
    ModuleSetting s;
    const bool append = trimmed[eq - 1] == '+';
    s.key = Trim(trimmed.substr(0, append ? eq - 1 : eq));
    s.text = Trim(trimmed.substr(eq + 1));
    if (s.key.empty()) {
      error = "line " + std::to_string(number) + ": empty key";
      return false;
    }
    if (append) {
      s.kind = ModuleSetting::Kind::ListItem;
    } else if (!s.text.empty() && s.text[0] == '#') {
      s.kind = ModuleSetting::Kind::Integer;
      if (!ParseInt64(s.text.substr(1), s.number)) {
        error = "line " + std::to_string(number) + ": '" + s.text + "' is not a 64-bit integer";
        return false;
      }
    }
    settings.push_back(std::move(s));
  }
  return true;
}

bool ParseModulesFile(const std::string& path, std::vector<ModuleSetting>& settings,
                      std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path;
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (!ParseModulesText(text.str(), settings, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

}  // namespace tlhost
