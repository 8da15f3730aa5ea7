/*
 * Turns command-line values and module manifests into checked settings. The parsers of single
 * values answer true or false and write their result on success alone, while the checks named
 * Problem, and UnusableFile, return an empty string for a usable value and the reason otherwise.
 * Manifests pass through three layers: the directory reader picks and sorts the files, the file
 * reader checks and loads one, and the text reader splits its lines. Each layer puts its own
 * context before the error of the one below.
 */
#include "host_options.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "farcall/moduledata/collected_keys.h"

namespace tlhost {

std::string Trim(const std::string& s) {
  // For " a b \r", b is 1 and e is 3, so three characters from index 1 remain: "a b". Dropping the
  // carriage return lets files with CRLF line ends parse alike.
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

namespace {

bool ParseInt64(const std::string& s, int64_t& out) {
  if (s.empty()) return false;
  // strtoll reports overflow through errno and does not clear it on success, so an old value would
  // fail a good number.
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
  // strtoull would accept leading blanks and a sign, and would turn "-1" into a huge value, so the
  // first character must be a digit.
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
  // Dividing the limit keeps the product from overflowing before it is checked. For "d" the limit
  // is 315360000 / 86400 = 3650, so "3650d" passes and "3651d" does not.
  if (n == 0 || n > kMaxForSeconds / unit) return false;
  seconds = n * unit;
  return true;
}

bool ParseTimeScale(const std::string& text, double& scale) {
  if (text.empty() || text[0] == '-' || text[0] == '+' || std::isspace(static_cast<unsigned char>(text[0]))) {
    return false;
  }
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // The comparisons are false for NaN as well.
  if (errno != 0 || *end != '\0' || !(v >= kMinTimeScale && v <= kMaxTimeScale)) return false;
  scale = v;
  return true;
}

std::string FormatTimeScale(double scale) {
  char text[64];
  // Seventeen significant digits bring a double back unchanged when read again; 0.1 is written as
  // 0.10000000000000001.
  std::snprintf(text, sizeof text, "%.17g", scale);
  return text;
}

std::string ServerUrlProblem(const std::string& url) {
  static const char kScheme[] = "https://";
  const size_t schemeLength = sizeof kScheme - 1;
  bool https = url.size() >= schemeLength;
  for (size_t i = 0; https && i < schemeLength; ++i) {
    https = std::tolower(static_cast<unsigned char>(url[i])) == kScheme[i];
  }
  if (!https) return "not an https:// URL; reports are posted only over HTTPS";
  const size_t end = url.find_first_of("/?#", schemeLength);
  const std::string authority =
      url.substr(schemeLength, end == std::string::npos ? std::string::npos : end - schemeLength);
  const size_t at = authority.rfind('@');
  const std::string host = at == std::string::npos ? authority : authority.substr(at + 1);
  if (host.empty() || host[0] == ':') return "names no host";
  return std::string();
}

std::string ReadableFileProblem(const std::string& path) {
  // Asked without opening the file: its reader opens it once (the trust store is read once a
  // process), and a FIFO cannot make the check wait.
  if (faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0) return std::strerror(errno);
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::strerror(errno);
  return S_ISREG(st.st_mode) ? std::string() : "not a regular file";
}

std::string WritableLogProblem(const std::string& path) {
  // O_NONBLOCK makes a FIFO without a reader fail at once instead of waiting. O_APPEND without
  // O_TRUNC keeps an existing log's content, and a missing file is left behind empty after the
  // check.
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return std::strerror(errno);
  close(fd);
  return std::string();
}

std::string UnusableFile(const std::vector<std::pair<const char*, std::string>>& environment,
                         const std::string& modulesFile) {
  for (const auto& [name, path] : environment) {
    const std::string variable = name;
    if (variable == "TL_CA_FILE") {
      if (const std::string problem = ReadableFileProblem(path); !problem.empty()) {
        return "--ca-file " + path + ": " + problem;
      }
    } else if (variable == "TL_LOG" && path != "stderr" && path != "syslog" && path != "journal") {
      if (const std::string problem = WritableLogProblem(path); !problem.empty()) {
        return "--log " + path + ": " + problem;
      }
    }
  }
  if (modulesFile.empty()) return std::string();
  const std::string problem = ReadableFileProblem(modulesFile);
  return problem.empty() ? problem : "--modules " + modulesFile + ": " + problem;
}

// Settings are appended as lines are read, so after a failure `settings` still holds those of the
// lines before the bad one. A caller that wants all or nothing passes a vector of its own.
bool ParseModulesText(const std::string& text, std::vector<ModuleSetting>& settings,
                      std::string& error) {
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Blank and comment lines count too, so the number in an error is the line's place in the
    // file.
    ++number;
    const std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == '#') continue;
    // The first '=' splits the line, so TEXT may hold more of them. In "Key += a=b" it is at index
    // 5 with '+' before it, which gives the key "Key" and the list item "a=b".
    const auto eq = trimmed.find('=');
    if (eq == std::string::npos || eq == 0) {
      error = "line " + std::to_string(number) + ": expected KEY = TEXT, KEY += TEXT or KEY = #N";
      return false;
    }
    ModuleSetting s;
    const bool append = trimmed[eq - 1] == '+';
    s.key = Trim(trimmed.substr(0, append ? eq - 1 : eq));
    s.text = Trim(trimmed.substr(eq + 1));
    // Reached by a line such as "+= x", whose '=' is not at the start but whose key is empty once
    // the '+' is taken off.
    if (s.key.empty()) {
      error = "line " + std::to_string(number) + ": empty key";
      return false;
    }
    // Tested before the '#' form, so "KEY += #5" adds the text "#5" and not a number.
    if (append) {
      s.kind = ModuleSetting::Kind::ListItem;
    } else if (!s.text.empty() && s.text[0] == '#') {
      s.kind = ModuleSetting::Kind::Integer;
      if (!ParseInt64(s.text.substr(1), s.number)) {
        error = "line " + std::to_string(number) + ": '" + s.text + "' is not a 64-bit integer";
        return false;
      }
    }
    // A data file's or a dump pattern's path: the module opens it from its own working
    // directory, which is not the manifest's, so only an absolute one names what is meant.
    if (s.kind != ModuleSetting::Kind::Integer && farcall::IsCollectedKey(s.key) &&
        (s.text.empty() || s.text[0] != '/')) {
      error = "line " + std::to_string(number) + ": " + s.key + " wants an absolute path, not '" +
              s.text + "'";
      return false;
    }
    settings.push_back(std::move(s));
  }
  return true;
}

bool ParseModulesFile(const std::string& path, std::vector<ModuleSetting>& settings,
                      std::string& error) {
  // A directory opens as a stream and reads as empty: it must not pass for a file without lines.
  const std::string problem = ReadableFileProblem(path);
  if (!problem.empty()) {
    error = path + ": " + problem;
    return false;
  }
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

std::string ListableDirectoryProblem(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return std::strerror(errno);
  closedir(dir);
  return std::string();
}

bool ParseModulesDirectory(const std::string& directory, std::vector<ModuleSetting>& settings,
                           std::string& error, std::vector<std::string>& skipped) {
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) {
    error = directory + ": " + std::strerror(errno);
    return false;
  }
  std::vector<std::string> names;
  static const std::string kSuffix = ".conf";
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    // The strict size comparison and the dot test both leave out a file named just ".conf".
    if (name.size() > kSuffix.size() && name[0] != '.' &&
        name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0) {
      names.push_back(name);
    }
  }
  closedir(dir);
  // readdir gives no set order. Sorting compares bytes, so "10-a.conf" comes before "9-b.conf".
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    // A fresh vector for each manifest, so the lines read before a bad one are dropped with it.
    std::vector<ModuleSetting> manifest;
    std::string problem;
    if (ParseModulesFile(directory + "/" + name, manifest, problem)) {
      settings.insert(settings.end(), manifest.begin(), manifest.end());
    } else {
      skipped.push_back(problem);
    }
  }
  // True even when every manifest was skipped; the caller learns of those from `skipped`.
  return true;
}

}  // namespace tlhost
