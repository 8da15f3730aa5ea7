// os-release text through the distribution name reader: the name is one line of the text, the
// value of its first PRETTY_NAME line with at most one pair of matching quotes taken off.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/os_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string name = platform::DistributionNameFromOsRelease(text);
  if (name.find('\n') != std::string::npos) std::abort();
  size_t start = 12;
  if (text.compare(0, 12, "PRETTY_NAME=") != 0) {
    const size_t line = text.find("\nPRETTY_NAME=");
    if (line == std::string::npos) {
      if (!name.empty()) std::abort();
      return 0;
    }
    start = line + 13;
  }
  const std::string value = text.substr(start, text.find('\n', start) - start);
  if (name != value && (value.size() < 2 || value.substr(1, value.size() - 2) != name)) std::abort();
  return 0;
}
