// The drop-in manifests of a modules directory: the input gives up to four files, name and text
// in turn, cut at zero bytes. The directory adds, in byte order of the names, the settings of
// every "*.conf" file (hidden ones excepted) whose text parses, and skips each one that does not
// with its name and line, the others' settings kept whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz_support.h"
#include "tools/tlhost/host_options.h"

namespace {

void Require(bool ok) {
  if (!ok) std::abort();
}

bool Same(const tlhost::ModuleSetting& a, const tlhost::ModuleSetting& b) {
  return a.kind == b.kind && a.key == b.key && a.text == b.text && a.number == b.number;
}

bool Taken(const std::string& name) {
  static const std::string kSuffix = ".conf";
  return name.size() > kSuffix.size() && name[0] != '.' &&
         name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> fields = fuzzsupport::SplitFields(data, size, '\0', 8);
  std::map<std::string, std::string> files;  // by name, so in byte order
  for (size_t i = 0; i + 1 < fields.size(); i += 2) {
    std::string name = fields[i].substr(0, 64);
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    if (name.empty() || name == "." || name == "..") continue;
    files[name] = fields[i + 1];
  }
  static const std::string dir = fuzzsupport::ScratchDir() + "/modules.d";
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  std::filesystem::create_directory(dir, ignored);
  for (const auto& [name, text] : files) fuzzsupport::WriteWhole(dir + "/" + name, text);

  std::vector<tlhost::ModuleSetting> expected;
  std::vector<std::string> expectedSkips;
  for (const auto& [name, text] : files) {
    if (!Taken(name)) continue;
    std::vector<tlhost::ModuleSetting> manifest;
    std::string error;
    if (tlhost::ParseModulesText(text, manifest, error)) {
      expected.insert(expected.end(), manifest.begin(), manifest.end());
    } else {
      expectedSkips.push_back(dir + "/" + name + ": " + error);
    }
  }

  std::vector<tlhost::ModuleSetting> settings;
  std::vector<std::string> skipped;
  std::string error;
  Require(tlhost::ParseModulesDirectory(dir, settings, error, skipped) && error.empty());
  Require(skipped == expectedSkips && settings.size() == expected.size());
  for (size_t i = 0; i < settings.size(); ++i) Require(Same(settings[i], expected[i]));
  return 0;
}
