// The service's configuration file (NAME=value lines under /etc) through its reader: every name is
// one trimmed piece of one line, never empty, never a comment, without "="; no name or value spans
// lines; and what was read, written back as NAME="value" lines, reads back to the same settings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "service_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto settings = tlhost::ParseServiceConfigText(text);
  std::string written;
  for (const auto& [name, value] : settings) {
    if (name.empty() || name[0] == '#' || name[0] == ';') std::abort();
    if (name.find_first_of("=\n") != std::string::npos) std::abort();
    if (name.find_first_of(" \t\r") == 0 || name.find_last_of(" \t\r") == name.size() - 1) std::abort();
    if (value.find('\n') != std::string::npos) std::abort();
    if (text.find(name) == std::string::npos || text.find(value) == std::string::npos) std::abort();
    written += name + "=\"" + value + "\"\n";
  }
  if (tlhost::ParseServiceConfigText(written) != settings) std::abort();
  return 0;
}
