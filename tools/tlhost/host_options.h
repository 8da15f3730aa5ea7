// Parsing of tlhost's arguments and of the simulated modules' settings file.
#ifndef TLHOST_HOST_OPTIONS_H
#define TLHOST_HOST_OPTIONS_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tlhost {

// Bounds of run's options; the README and the usage text give them. Ten years of module time
// keep every time the module computes within its 32-bit seconds.
inline constexpr uint64_t kMaxForSeconds = 3650ULL * 86400;
inline constexpr double kMinTimeScale = 0.001;
inline constexpr double kMaxTimeScale = 1000000;

// "90s", "30m", "12h", "40d" or plain seconds, from 1 second to kMaxForSeconds. False for
// anything else.
bool ParseDuration(const std::string& text, uint64_t& seconds);
// A decimal number from kMinTimeScale to kMaxTimeScale. False for anything else.
bool ParseTimeScale(const std::string& text, double& scale);
// The scale as TL_CLOCK's "scaled:N" wants it, exact to the last digit.
std::string FormatTimeScale(double scale);

// Empty when `url` can name a server the module posts to: "https://" (in any letter case) and a
// host; otherwise why not, in words that do not repeat the URL (it may hold a password).
std::string ServerUrlProblem(const std::string& url);

// Empty when `path` names a regular file this process can read; otherwise why not ("No such
// file or directory", "not a regular file").
std::string ReadableFileProblem(const std::string& path);
// Empty when a log can be appended to `path` (made if missing, as the module would make it);
// otherwise why not.
std::string WritableLogProblem(const std::string& path);
// The files of a command line that the module would find unusable only later, in silence or by
// falling back: TL_CA_FILE and --modules must be readable files, a TL_LOG file appendable.
// Empty when all are usable, otherwise "--OPTION PATH: reason" for the first that is not.
std::string UnusableFile(const std::vector<std::pair<const char*, std::string>>& environment,
                         const std::string& modulesFile);

// `s` without the spaces, tabs and carriage returns around it.
std::string Trim(const std::string& s);

// One setting that a simulated module inserts through the settings callback.
struct ModuleSetting {
  enum class Kind { String, ListItem, Integer };
  Kind kind = Kind::String;
  std::string key;
  std::string text;
  int64_t number = 0;
};

// Lines "KEY = TEXT" (string), "KEY += TEXT" (list item), "KEY = #123" (integer); blank lines and
// lines starting with '#' are skipped; spaces around KEY and TEXT are trimmed. On a malformed line
// answers false with `error` naming the line.
bool ParseModulesText(const std::string& text, std::vector<ModuleSetting>& settings,
                      std::string& error);
// As ParseModulesText, from a file; a path that is no readable regular file is an error too.
bool ParseModulesFile(const std::string& path, std::vector<ModuleSetting>& settings,
                      std::string& error);

// The drop-in manifests of `directory`: every "*.conf" in it (names starting with '.' excepted),
// read as ParseModulesFile reads one, in byte order of their names, each adding to `settings`.
// A manifest that fails adds nothing and its error ("FILE: line N: ...") goes to `skipped`: one
// module's bad line must not keep the others' files from the service. A directory that cannot be
// listed is an error naming it.
bool ParseModulesDirectory(const std::string& directory, std::vector<ModuleSetting>& settings,
                           std::string& error, std::vector<std::string>& skipped);
// Empty when `path` names a directory this process can list; otherwise why not.
std::string ListableDirectoryProblem(const std::string& path);

}  // namespace tlhost

#endif
