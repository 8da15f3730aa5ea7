// Parsing of tlhost's arguments and of the simulated modules' settings file.
#ifndef TLHOST_HOST_OPTIONS_H
#define TLHOST_HOST_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

namespace tlhost {

// "90s", "30m", "12h", "40d" or plain seconds. False for anything else or a zero duration.
bool ParseDuration(const std::string& text, uint64_t& seconds);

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
bool ParseModulesFile(const std::string& path, std::vector<ModuleSetting>& settings,
                      std::string& error);

}  // namespace tlhost

#endif
