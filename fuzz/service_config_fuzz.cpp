// The service's configuration file under /etc, as tlhost status reads it: every name is trimmed,
// non-empty, holds no "=" and starts with no comment mark; written out again as NAME="value"
// lines the settings read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "tools/tlhost/host_options.h"
#include "tools/tlhost/service_config.h"

namespace {

void Require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::map<std::string, std::string> settings = tlhost::ParseServiceConfigText(text);
  std::string again;
  for (const auto& [name, value] : settings) {
    Require(!name.empty() && name == tlhost::Trim(name) && name.find('=') == std::string::npos &&
            name.find('\n') == std::string::npos && name[0] != '#' && name[0] != ';');
    Require(value.find('\n') == std::string::npos);
    again += name + "=\"" + value + "\"\n";
  }
  Require(tlhost::ParseServiceConfigText(again) == settings);
  return 0;
}
