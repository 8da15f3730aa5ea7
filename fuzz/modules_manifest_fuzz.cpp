// The tlhost --modules manifest through ParseModulesText, and the durations of --for: a manifest
// either parses or names the line it stopped at; what parses has trimmed, non-empty keys and,
// written out again, parses to the same settings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/tlhost/host_options.h"

namespace {

bool Same(const tlhost::ModuleSetting& a, const tlhost::ModuleSetting& b) {
  // An integer's text may be spelt differently ("#+5", "#05"); its number is what counts.
  if (a.kind == tlhost::ModuleSetting::Kind::Integer) {
    return b.kind == a.kind && a.key == b.key && a.number == b.number;
  }
  return a.kind == b.kind && a.key == b.key && a.text == b.text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  uint64_t seconds = 0;
  if (tlhost::ParseDuration(text, seconds) && seconds == 0) std::abort();

  std::vector<tlhost::ModuleSetting> settings;
  std::string error;
  if (!tlhost::ParseModulesText(text, settings, error)) {
    if (error.compare(0, 5, "line ") != 0) std::abort();
    return 0;
  }
  std::string again;
  for (const tlhost::ModuleSetting& s : settings) {
    if (s.key.empty() || s.key.front() == ' ' || s.key.back() == ' ' || s.key.front() == '#') {
      std::abort();
    }
    switch (s.kind) {
      case tlhost::ModuleSetting::Kind::String: again += s.key + " = " + s.text + "\n"; break;
      case tlhost::ModuleSetting::Kind::ListItem: again += s.key + " += " + s.text + "\n"; break;
      case tlhost::ModuleSetting::Kind::Integer:
        again += s.key + " = #" + std::to_string(s.number) + "\n";
        break;
    }
  }
  std::vector<tlhost::ModuleSetting> reparsed;
  if (!tlhost::ParseModulesText(again, reparsed, error) || reparsed.size() != settings.size()) {
    std::abort();
  }
  for (size_t i = 0; i < settings.size(); ++i) {
    if (!Same(settings[i], reparsed[i])) std::abort();
  }
  return 0;
}
